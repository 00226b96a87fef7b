#!/usr/bin/env bash
# The package's contents and control fields: the programs, pages, units, scripts and docs in
# their places, owned by root with sane modes; nothing of a running installation in it (no
# settings, accounts or logs), no simulator; the version the executables carry; dependencies
# from dpkg-shlibdeps. Usage: contents.sh PACKAGE VERSION
source "$(dirname "$0")/lib.sh"
version=$2

listing=$(dpkg-deb -c "$package")
echo "$listing"
echo "size: $(du -k "$package" | cut -f1) KiB, installed: $(dpkg-deb -f "$package" Installed-Size) KiB"

for entry in \
    '-rwxr-xr-x root/root .* ./opt/pellmar/Pellmar.exe' \
    '-rwxr-xr-x root/root .* ./opt/pellmar/Tamblo.exe' \
    '-rwxr-xr-x root/root .* ./opt/pellmar/Quendal.exe' \
    '-rwxr-xr-x root/root .* ./usr/lib/pellmar/pdtool' \
    '-rw-r--r-- root/root .* ./opt/pellmar/htdocs/web/index.html' \
    '-rw-r--r-- root/root .* ./opt/pellmar/htdocs/web/js/app.mjs' \
    '-rw-r--r-- root/root .* ./lib/systemd/system/pellmar.service' \
    '-rw-r--r-- root/root .* ./lib/systemd/system/pellmar-first-password.path' \
    '-rw-r--r-- root/root .* ./lib/systemd/system/pellmar-first-password.service' \
    '-rwxr-xr-x root/root .* ./usr/sbin/pellmar-passwd' \
    '-rwxr-xr-x root/root .* ./usr/lib/pellmar/forget-first-password' \
    '-rw-r--r-- root/root .* ./usr/share/doc/pellmar/copyright' \
    '-rw-r--r-- root/root .* ./usr/share/doc/pellmar/changelog.gz' \
    '-rw-r--r-- root/root .* ./usr/share/doc/pellmar/OPERATOR.md' \
    '-rw-r--r-- root/root .* ./usr/share/doc/pellmar/examples/nginx-pellmar.conf' \
    '-rw-r--r-- root/root .* ./usr/share/man/man8/pellmar-passwd.8.gz' \
    '-rw-r--r-- root/root .* ./usr/share/lintian/overrides/pellmar' \
    'drwxr-xr-x root/root .* ./opt/pellmar/htdocs/'; do
    contains "holds ${entry##* ./}" "$listing" "^${entry}\$"
done
lacks "every entry is owned by root/root" "$listing" '^[-dl][^ ]* (root/[^r]|[^r][^/]*/)'
lacks "nothing writable by others, nothing set-id" "$listing" '^(.{8}w|...[sS]|......[sS])'
lacks "no settings, accounts or logs of an installation" "$listing" \
    '(config\.ini|\.pdt|\.rpt|~)$'
lacks "no simulator, no test programs" "$listing" '(veltor-sim|test_|bench)'
# Root runs pdtool; the service's user may replace what lies in /opt/pellmar.
lacks "nothing root runs lies in the program directory" "$listing" 'opt/pellmar/pdtool$'

fields=$(dpkg-deb -f "$package")
echo "$fields"
contains "package name" "$fields" '^Package: pellmar$'
contains "version of the executables ($version)" "$fields" "^Version: ${version//./\\.}\$"
contains "architecture of this machine" "$fields" "^Architecture: $(dpkg --print-architecture)\$"
depends=$(dpkg-deb -f "$package" Depends)
for library in libc6 'libqt6core6|libqt6core6t64' libqt6widgets6 libqt6gui6 libturbojpeg0 \
    libsystemd0 libstdc\\+\\+6; do
    contains "depends on $library (from dpkg-shlibdeps)" "$(tr ',' '\n' <<<"$depends" | sed 's/^ *//')" "^($library)( |\$)"
done
contains "depends on adduser (postinst)" "$(tr ',' '\n' <<<"$depends" | sed 's/^ *//')" '^adduser$'

control=$(dpkg-deb -I "$package")
for script in postinst prerm postrm; do
    contains "maintainer script $script, executable" "$control" " [0-9]+ bytes, +[0-9]+ lines +\* +$script +#!/bin/sh"
done

# The executables as installed: stripped, version note kept, hardened by the build flags.
dpkg-deb -x "$package" "$work/root"
for program in opt/pellmar/Pellmar.exe opt/pellmar/Tamblo.exe opt/pellmar/Quendal.exe \
    usr/lib/pellmar/pdtool; do
    file=$work/root/$program
    sections=$(readelf -SW "$file")
    lacks "$program is stripped" "$sections" ' \.(symtab|debug_info) '
    notes=$(readelf -nW "$file")
    contains "$program carries the version note" "$notes" 'Pellmar +0x00000008'
    dynamic=$(readelf -dW "$file")
    contains "$program binds at start (read-only relocations)" "$dynamic" 'FLAGS.*BIND_NOW|FLAGS_1.*NOW'
    header=$(readelf -hW "$file")
    contains "$program is position independent" "$header" 'Type: +DYN'
done
# The note: name size, description size and type (4 bytes each), "Pellmar\0", then the four
# 16-bit numbers.
objcopy -O binary --only-section=.note.pellmar.version "$work/root/opt/pellmar/Pellmar.exe" \
    "$work/note"
stamped=$(od -An -tu2 -j 20 -N 8 "$work/note" | xargs | tr ' ' '.')
expect "Pellmar.exe carries version $version (it has $stamped)" test "$stamped" = "$version"
finish
