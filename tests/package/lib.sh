# Shared by the package's tests: the package under test, a skip when there is none, checks
# that say what they expected, and a temporary root that is removed at the end.
# Sourced by bash scripts; $1 of the script is the package file.
set -euo pipefail

readonly SKIP=77
failures=0

package=${1:-}
if [[ -z "$package" || ! -f "$package" ]]; then
    echo "package-missing: no package at '${package}'; build it with scripts/package"
    exit $SKIP
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/pellmar-package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# expect "what" command...: the command must succeed.
expect() {
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else fail "$what"; fi
}
# contains "what" text pattern: the text has a line matching the extended regular expression.
contains() {
    if grep -qE -- "$3" <<<"$2"; then echo "ok: $1"; else fail "$1 (no line matching '$3')"; fi
}
lacks() {
    if grep -qE -- "$3" <<<"$2"; then fail "$1 (a line matches '$3')"; else echo "ok: $1"; fi
}
finish() {
    if ((failures)); then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "every check passed"
}
