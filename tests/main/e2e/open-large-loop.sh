#!/usr/bin/env bash
# End to end: a bound key acts while a large loop is being opened. The library holds a loop of
# sixteen 60 s stereo tracks (about 280 MB to read); "Open loop..." in the loop menu opens it, and
# the digit 1 pressed right after arms the first track of the scratch loop still in: the
# engine's "armed" line reaches the log between the open's first line and its last, which it
# could not while the message thread was held by the reading. The scratch loop held nothing, so
# the opened loop then takes its place without a question.
#
# Usage: open-large-loop.sh <program>
source "$(dirname "$0")/lib.sh"

tracks=16
seconds=60

prepare_home()
{
    write_loop "$1/.config/Tambourwhirl/Loops/Big" "$tracks" "$seconds"
}

line_of()
{
    log_lines | grep -nxF -- "$1" | head -n 1 | cut -d: -f1
}

#==============================================================================
require_display_and_jack

start_main_view 980 760
wait_for_log_line "New scratch loop"
big="$home/.config/Tambourwhirl/Loops/Big/project.xml"

# "Open loop..." is the loop menu's second item; it opens the library's list at the button, with
# the one loop in it.
open_popup 850 720
wait_for_popup "loop menu"
xdotool key Down Down Return
sleep 0.5
wait_for_popup "library list"
xdotool key Down Return
key 1

wait_for_log_line "Loop 1: armed, waiting for loop start"
wait_for_log_line "Loaded project $big with $tracks track(s), $tracks loop(s)" 120

loading=$(line_of "Loading project: $big")
armed=$(line_of "Loop 1: armed, waiting for loop start")
loaded=$(line_of "Loaded project $big with $tracks track(s), $tracks loop(s)")
[ -n "$loading" ] || fail "the open was not logged"
[ "$loading" -lt "$armed" ] && [ "$armed" -lt "$loaded" ] \
    || fail "the key did not act while the loop was opened (opening at log line $loading, armed at $armed, loaded at $loaded)"
wait_for_setting lastProjectFile "$big"

close_window
wait_for_exit 0
check_clean_shutdown

echo "open-large-loop: ok"
