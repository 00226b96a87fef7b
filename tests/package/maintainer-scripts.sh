#!/usr/bin/env bash
# The maintainer scripts of the package run against a temporary root ($DPKG_ROOT) with the
# commands they call (adduser, deluser, dpkg-statoverride, deb-systemd-helper,
# deb-systemd-invoke, systemctl, runuser, chown, logger) replaced by fakes that record each
# call: a first install, an upgrade, the first password's life, remove and purge.
# Usage: maintainer-scripts.sh PACKAGE
source "$(dirname "$0")/lib.sh"

root=$work/root
control=$work/control
export DPKG_ROOT=$root
export PELLMAR_FAKE_LOG=$work/calls PELLMAR_FAKE_STATE=$work
export PATH="$(cd "$(dirname "$0")/fakes" && pwd):$PATH"
dpkg-deb -x "$package" "$root"
dpkg-deb -e "$package" "$control"
mkdir -p "$root/run/systemd/system" # systemd runs on this "machine"
dir=$root/opt/pellmar
first=$root/var/lib/pellmar/administrator-password

# Runs a maintainer script; its output in $out, the calls it made in $calls.
run() {
    : >"$PELLMAR_FAKE_LOG"
    local script=$1
    shift
    if out=$(sh "$control/$script" "$@" 2>&1); then status=0; else status=$?; fi
    calls=$(cat "$PELLMAR_FAKE_LOG")
    echo "--- $script $* (status $status)"
    echo "$out"
    echo "calls:"
    echo "$calls"
    expect "$script $* succeeds" test "$status" -eq 0
}

# --- First install.
run postinst configure
contains "the system user is made" "$calls" \
    '^adduser --system --group --home /nonexistent --no-create-home --quiet pellmar$'
contains "the program directory is pellmar's, 0750" "$calls" \
    '^dpkg-statoverride --update --add pellmar pellmar 0750 /opt/pellmar$'
contains "htdocs is pellmar's (applet uploads), 0755" "$calls" \
    '^dpkg-statoverride --update --add pellmar pellmar 0755 /opt/pellmar/htdocs$'
expect "config.ini: port 80, the event log on for 30 days" \
    test "$(cat "$dir/config.ini")" = "$(printf '[Common]\r\nWepPort=80\r\nReportTime=30\r')"
contains "config.ini is written as pellmar" "$calls" "^runuser -u pellmar -- sh -c .* sh $dir/config\\.ini\$"
expect "config.ini is not for others" test "$(stat -c '%a' "$dir/config.ini")" = 640
lacks "root changes no owner in the program directory" "$calls" '^chown'
password=$(grep -oE '^ +[A-Za-z0-9]{16}$' <<<"$out" | tr -d ' ' || true)
expect "the first password is shown (16 letters and digits)" test "${#password}" -eq 16
pdtool=$root/usr/lib/pellmar/pdtool
contains "root's pdtool writes the account as pellmar" "$calls" \
    "^runuser -u pellmar -- $pdtool account $dir administrator\$"
expect "the administrator's account exists" test -f "$dir/mnt.pdt"
expect "the shown password is the administrator's" \
    sh -c "printf '%s\n' '$password' | '$pdtool' check '$dir' administrator >/dev/null"
# (Root runs postinst; here it is whoever runs the test.)
expect "it is kept in a file only root reads" test "$(stat -c '%a %U' "$first")" = "600 $(id -un)"
expect "the kept password is the shown one" test "$(cat "$first")" = "$password"
expect "its directory is root's alone" test "$(stat -c '%a' "$root/var/lib/pellmar")" = 700
contains "one line in the journal (authpriv) shows it" "$calls" \
    "^logger -p authpriv\\.notice -t pellmar .*$password"
expect "the password is nowhere else in the installed tree" \
    test "$(grep -rlF -- "$password" "$root" | grep -v "^$first\$" || true)" = ""
for unit in pellmar.service pellmar-first-password.path; do
    contains "$unit is enabled" "$calls" "^deb-systemd-helper enable $unit\$"
done
contains "systemd reads the units" "$calls" '^systemctl --system daemon-reload$'
contains "the service and the password watch start" "$calls" \
    '^deb-systemd-invoke start pellmar.service pellmar-first-password.path$'

# --- Upgrade: whatever the installation holds is kept; no new password; a restart.
printf '[Common]\r\nWepPort=8080\r\nReportTime=7\r\nObjectName=Site\r\n' >"$dir/config.ini"
printf '20240101 log' >"$dir/20240101.rpt"
account=$(md5sum <"$dir/mnt.pdt")
run postinst configure 1.0.0.0
expect "config.ini is kept" grep -q 'WepPort=8080' "$dir/config.ini"
expect "the account is kept" test "$(md5sum <"$dir/mnt.pdt")" = "$account"
expect "the logs are kept" test -f "$dir/20240101.rpt"
lacks "no new password" "$out" '^ +[A-Za-z0-9]{16}$'
lacks "no account written" "$calls" '^runuser'
lacks "the directory's owner is not set twice" "$calls" '^dpkg-statoverride --update'
contains "the service restarts" "$calls" \
    '^deb-systemd-invoke restart pellmar.service pellmar-first-password.path$'

# --- The first password is forgotten once the administrator has another one.
forget=$root/usr/lib/pellmar/forget-first-password
sh "$forget" >/dev/null
expect "kept while it is the password" test -f "$first"
printf 'another-one\n' | "$pdtool" password "$dir" administrator >/dev/null
forgot=$(sh "$forget")
contains "the check runs as pellmar" "$(cat "$PELLMAR_FAKE_LOG")" \
    "^runuser -u pellmar -- $pdtool check $dir administrator\$"
expect "forgotten once it is changed" test ! -e "$first"
contains "and said so" "$forgot" 'first password is forgotten'
expect "the new password is the administrator's" \
    sh -c "printf 'another-one\n' | '$pdtool' check '$dir' administrator >/dev/null"

# --- Remove: the service stops, the units are masked, every file of the gateway stays.
run prerm remove
contains "the service stops" "$calls" '^deb-systemd-invoke stop pellmar.service pellmar-first-password.path$'
# What the gateway wrote meanwhile, and a file put there by hand.
mkdir -p "$dir/VeltorUpdate"
touch "$dir/ket3bob.pdt" "$dir/Pellmar.exe~" "$dir/readme.txt~" "$dir/.config.ini.Ab12Cd" \
    "$dir/VeltorUpdate/part1" "$dir/htdocs/VeltorWeb.jar" "$dir/notes.txt"
# What dpkg itself removes: the package's files, then its directories that are left empty.
dpkg-deb -c "$package" | awk '$1 !~ /^d/ {print substr($6, 2)}' | while read -r file; do
    rm -f "$root$file"
done
dpkg-deb -c "$package" | awk '$1 ~ /^d/ {print substr($6, 2)}' | sort -r | while read -r d; do
    rmdir "$root$d" 2>/dev/null || true
done
run postrm remove
contains "systemd forgets the units" "$calls" '^systemctl --system daemon-reload$'
contains "the units are masked" "$calls" \
    '^deb-systemd-helper mask pellmar.service pellmar-first-password.path pellmar-first-password.service$'
expect "settings, accounts and logs stay on remove" \
    test -f "$dir/config.ini" -a -f "$dir/mnt.pdt" -a -f "$dir/20240101.rpt"
lacks "the user stays on remove" "$calls" '^deluser'

# --- Purge: everything the gateway wrote goes, and its user.
run postrm purge
for gone in config.ini mnt.pdt ket3bob.pdt 20240101.rpt Pellmar.exe~ readme.txt~ \
    .config.ini.Ab12Cd VeltorUpdate htdocs/VeltorWeb.jar; do
    expect "purge removes $gone" test ! -e "$dir/$gone"
done
expect "purge removes the first password's directory" test ! -e "$root/var/lib/pellmar"
expect "a file nobody installed stays" test -f "$dir/notes.txt"
contains "and is named" "$out" '^notes\.txt$'
contains "the directory becomes root's" "$calls" "^chown -h root:root $dir\$"
contains "the unit state is purged" "$calls" '^deb-systemd-helper purge pellmar.service'
for path in /opt/pellmar /opt/pellmar/htdocs; do
    contains "the owner of $path is dpkg's again" "$calls" "^dpkg-statoverride --remove $path\$"
done
contains "the user goes" "$calls" '^deluser --system --quiet pellmar$'
rm "$dir/notes.txt"
run postrm purge
expect "an empty program directory goes" test ! -e "$dir"

# --- Every script is plain POSIX sh (dash runs them above); bash-only syntax would fail.
for script in postinst prerm postrm; do
    expect "$script parses as sh" sh -n "$control/$script"
done
finish
