#!/usr/bin/env bash
# The set-up scripts' own loose ends, each in a copy of the scripts folder with stand-ins for what
# it starts: scripts/test runs the tests on the display that its Xvfb made (and stops when that
# Xvfb did not start), scripts/run passes TERM, INT and HUP to the program and stops its JACK
# server only after the program, and scripts/jack-dummy leaves no log file behind once its
# server runs (and names it when the server does not start).
#
# Usage: scripts.sh <scripts folder>
# Stops at once should lib.sh be missing: everything below writes under its scratch folder "$dir".
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
: "${dir:?}"

scripts="$1"
tree="$dir/tree"
bin="$dir/bin"
mkdir -p "$tree/scripts" "$bin" "$dir/tmp"
for name in test run jack-dummy; do
    cp "$scripts/$name" "$tree/scripts/$name"
done
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/install-deps"
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/build"
chmod +x "$tree/scripts/"*

# --- scripts/test -----------------------------------------------------------------------------
# Xvfb: the real one, at a size that tells its display from any other; or, with "xvfb-fails",
# one that finds its display taken. ctest: notes the display it was given and its size.
cat >"$bin/Xvfb" <<'STUB'
#!/usr/bin/env bash
if [ -e "$FAKE/xvfb-fails" ]; then
    echo "_XSERVTransMakeAllCOTSServerListeners: server already running" >&2
    echo "Fatal server error: Server is already active for display 0" >&2
    exit 1
fi
args=()
for arg in "$@"; do
    case "$arg" in *x*x24) args+=(777x555x24) ;; *) args+=("$arg") ;; esac
done
exec "$REAL_XVFB" "${args[@]}"
STUB
cat >"$bin/ctest" <<'STUB'
#!/usr/bin/env bash
echo "display $DISPLAY $(xdpyinfo 2>/dev/null | awk '/dimensions:/ { print $2 }')" >>"$FAKE/ctest.log"
STUB
printf '#!/bin/sh\nexec sleep 60\n' >"$bin/openbox"
chmod +x "$bin/"*

run_test_script()
{
    FAKE="$dir" REAL_XVFB="$(command -v Xvfb)" PATH="$bin:$PATH" TMPDIR="$dir/tmp" JACK_DEFAULT_SERVER=tambo-scripts-test \
        "$tree/scripts/test" >"$dir/output" 2>&1
}

# jack-dummy as a stand-in here: no server.
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/jack-dummy"

rm -f "$dir/ctest.log"
run_test_script || fail "scripts/test failed: $(cat "$dir/output")"
case "$(cat "$dir/ctest.log" 2>/dev/null)" in
    "display :"[0-9]*" 777x555") ;;
    *) fail "the tests did not run on the display of scripts/test's own Xvfb: $(cat "$dir/ctest.log" 2>/dev/null)" ;;
esac

rm -f "$dir/ctest.log"
touch "$dir/xvfb-fails"
if run_test_script; then fail "scripts/test went on when its Xvfb did not start"; fi
[ ! -e "$dir/ctest.log" ] || fail "the tests ran though Xvfb did not start: $(cat "$dir/ctest.log")"
if ! grep -q "Xvfb) did not start" "$dir/output" || ! grep -q "Server is already active" "$dir/output"; then
    fail "no clear word of Xvfb's failure: $(cat "$dir/output")"
fi
rm -f "$dir/xvfb-fails"
[ -z "$(ls -A "$dir/tmp")" ] || fail "scripts/test left files in the temporary folder: $(ls -A "$dir/tmp")"

# --- scripts/run ------------------------------------------------------------------------------
# A JACK server (named jackd, as scripts/run checks) and a program that note what happens, in
# order: the program, on a signal, notes it and whether the server still runs, then ends with 3.
cp "$scripts/jack-dummy" "$tree/scripts/jack-dummy"
# (#!/bin/bash, not env: the process must be named jackd.)
cat >"$bin/jackd" <<'STUB'
#!/bin/bash
trap 'echo "server stopped" >>"$FAKE/events"; exit 0' TERM
touch "$FAKE/jack-runs"
while true; do sleep 0.05; done
STUB
cat >"$bin/jack_lsp" <<'STUB'
#!/bin/sh
[ -e "$FAKE/jack-runs" ] && [ -e "$FAKE/jack-answers" ]
STUB
mkdir -p "$tree/build/Tambourwhirl_artefacts/Release"
cat >"$tree/build/Tambourwhirl_artefacts/Release/Tambourwhirl" <<'STUB'
#!/usr/bin/env python3
import os, signal, sys, time
fake = os.environ["FAKE"]
got = []
for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(s, lambda number, frame: got.append(number))
open(fake + "/program-ready", "w").close()
deadline = time.time() + 5
while not got and time.time() < deadline:
    time.sleep(0.02)
with open(fake + "/events", "a") as events:
    if got:
        running = os.path.exists(fake + "/jack-runs") and "server stopped" not in open(fake + "/events").read()
        events.write("program got %s, server %s\n" % (signal.Signals(got[0]).name, "running" if running else "gone"))
    else:
        events.write("program got nothing\n")
    time.sleep(0.3)
    events.write("program ended\n")
sys.exit(3)
STUB
chmod +x "$bin/"* "$tree/build/Tambourwhirl_artefacts/Release/Tambourwhirl"

for signal in TERM INT HUP; do
    rm -f "$dir/events" "$dir/program-ready" "$dir/jack-runs"
    touch "$dir/jack-answers.pending"
    # As from a terminal: INT not ignored (a background job of a script would start with it ignored).
    FAKE="$dir" PATH="$bin:$PATH" TMPDIR="$dir/tmp" python3 -c '
import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.execv(sys.argv[1], sys.argv[1:])' "$tree/scripts/run" >"$dir/output" 2>&1 &
    run_pid=$!
    # jack_lsp answers once the stand-in server runs (none answers before, so run starts one).
    for _ in $(seq 1 100); do
        [ -e "$dir/jack-runs" ] && touch "$dir/jack-answers"
        [ -e "$dir/program-ready" ] && break
        sleep 0.05
    done
    kill -"$signal" "$run_pid"
    status=0
    wait "$run_pid" || status=$?
    rm -f "$dir/jack-answers"
    expected="program got SIG$signal, server running|program ended|server stopped|"
    [ "$(tr '\n' '|' <"$dir/events" 2>/dev/null)" = "$expected" ] \
        || fail "run, $signal: $(tr '\n' '|' <"$dir/events" 2>/dev/null), expected: $expected ($(cat "$dir/output"))"
    [ "$status" -eq 3 ] || fail "run, $signal: exit $status, expected the program's 3"
done

# --- scripts/jack-dummy -----------------------------------------------------------------------
rm -f "$dir/jack-runs"
touch "$dir/jack-answers"
: >"$dir/events"
pid=$(FAKE="$dir" PATH="$bin:$PATH" TMPDIR="$dir/tmp" "$tree/scripts/jack-dummy" 2>"$dir/output") || fail "jack-dummy failed: $(cat "$dir/output")"
[ -n "$pid" ] || fail "jack-dummy printed no pid"
[ -z "$(ls -A "$dir/tmp")" ] || fail "jack-dummy left a file behind: $(ls -A "$dir/tmp")"
[ -z "$pid" ] || kill "$pid" 2>/dev/null || true

# A server that does not start: the log stays, and the message names it.
printf '#!/bin/sh\necho "cannot open the dummy driver"\nexit 1\n' >"$bin/jackd"
rm -f "$dir/jack-runs" "$dir/jack-answers"
if FAKE="$dir" PATH="$bin:$PATH" TMPDIR="$dir/tmp" "$tree/scripts/jack-dummy" 2>"$dir/output"; then
    fail "jack-dummy succeeded without a server"
fi
log=$(sed -n 's/.*; see //p' "$dir/output")
if [ -z "$log" ] || ! grep -q "cannot open the dummy driver" "$log"; then
    fail "the failure did not name a log holding the server's words: $(cat "$dir/output")"
fi

finish "The set-up scripts start, pass on and leave behind what they should"
