#!/usr/bin/env bash
# systemd-analyze verify on the package's units, inside the unpacked package (so the programs
# they name exist), and the unit's promises: notify type with a watchdog, restart, the
# service's user, port 80 without root, the usual hardening with /opt/pellmar writable.
# Usage: unit.sh PACKAGE
source "$(dirname "$0")/lib.sh"
if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is not installed (scripts/setup --test installs it)"
    exit $SKIP
fi
dpkg-deb -x "$package" "$work/root"
units=$work/root/lib/systemd/system
# The system's own targets, which the units are ordered after, as on an installed machine.
cp -n /lib/systemd/system/*.target "$units/"
for unit in pellmar.service pellmar-first-password.path pellmar-first-password.service; do
    report=$(SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no --root="$work/root" \
        "$units/$unit" 2>&1) && status=0 || status=$?
    echo "--- systemd-analyze verify $unit (status $status)"
    echo "$report"
    expect "$unit verifies" test "$status" -eq 0
    lacks "$unit: nothing to say" "$report" '.'
done

service=$(cat "$units/pellmar.service")
for setting in 'Type=notify' 'ExecStart=/opt/pellmar/Pellmar\.exe' 'User=pellmar' \
    'Restart=always' 'RestartSec=1s' 'WatchdogSec=[0-9]+s' \
    'AmbientCapabilities=CAP_NET_BIND_SERVICE' 'CapabilityBoundingSet=CAP_NET_BIND_SERVICE' \
    'NoNewPrivileges=yes' 'ProtectSystem=strict' 'ReadWritePaths=/opt/pellmar' \
    'ProtectHome=yes' 'PrivateTmp=yes' 'Environment=QT_QPA_PLATFORM=offscreen.*' \
    'WantedBy=multi-user\.target'; do
    contains "pellmar.service: $setting" "$service" "^$setting\$"
done
lacks "the helpers live in the service's cgroup (no KillMode that leaves them behind)" \
    "$service" '^KillMode=(process|none)'
finish
