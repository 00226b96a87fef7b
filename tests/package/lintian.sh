#!/usr/bin/env bash
# lintian on the package: every tag is printed; an error fails the test.
# Usage: lintian.sh PACKAGE
source "$(dirname "$0")/lib.sh"
if ! command -v lintian >/dev/null; then
    echo "lintian is not installed (scripts/setup --test installs it)"
    exit $SKIP
fi
# --info explains each tag; overrides shipped in the package are applied and listed.
report=$(lintian --info --show-overrides --display-level '>=pedantic' "$package" 2>&1) || true
echo "$report"
lacks "no errors" "$report" '^E: '
lacks "lintian ran to the end" "$report" '^(internal error|[^ ]*: (not a|cannot))'
finish
