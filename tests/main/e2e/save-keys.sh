#!/usr/bin/env bash
# End to end: a bound key acts while the loop is being saved. A named loop of eight 60 s stereo
# tracks (about 140 MB to write) is reopened at start; Ctrl+S saves it, and the digit 9 pressed
# right after arms the empty ninth track: the engine's "armed" line reaches the log before the
# save's own line, which it could not while the message thread was held by the save.
#
# Usage: save-keys.sh <program>
source "$(dirname "$0")/lib.sh"

tracks=8
seconds=60

prepare_home()
{
    local user="$1/.config/Tambourwhirl"
    write_loop "$user/Loops/Big" "$tracks" "$seconds" 9
    cat >"$user/Tambourwhirl.settings" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="lastProjectFile" val="$user/Loops/Big/project.xml"/>
  <VALUE name="analyticsConsentChosen" val="1"/>
</PROPERTIES>
XML
}

#==============================================================================
require_display_and_jack

start_program
wait_for_log_line_starting "Loaded project $home/.config/Tambourwhirl/Loops/Big/project.xml with 9 track(s), $tracks loop(s)" 60
find_window
key ctrl+s
xdotool key 9
wait_for_log_line "Loop 9: armed, waiting for loop start"
wait_for_log_line "Saved $tracks loop(s) to $home/.config/Tambourwhirl/Loops/Big" 60

armed=$(log_lines | grep -nxF "Loop 9: armed, waiting for loop start" | head -n 1 | cut -d: -f1)
saved=$(log_lines | grep -nxF "Saved $tracks loop(s) to $home/.config/Tambourwhirl/Loops/Big" | head -n 1 | cut -d: -f1)
[ "$armed" -lt "$saved" ] || fail "the key acted only after the save (armed at log line $armed, saved at $saved)"

# The press came after the save's snapshot: the loop is still modified, and closing asks.
close_window
wait_for_log_line "Prompt: Unsaved changes"
key d
wait_for_exit 0
check_clean_shutdown

echo "save-keys: ok"
