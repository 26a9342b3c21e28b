# shellcheck shell=bash
# Shared by the tools' test scripts beside this file, which source it: strict mode, a scratch
# folder "$dir" that goes at exit, fail (counts a failed check and goes on) and finish.
set -euo pipefail

dir=$(mktemp -d "${TMPDIR:-/tmp}/tambo_tools_test_XXXXXX")
trap 'rm -rf "$dir"' EXIT
failures=0

fail()
{
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Ends the script: non-zero when a check failed, else with the message.
finish()
{
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi

    echo "$1"
}
