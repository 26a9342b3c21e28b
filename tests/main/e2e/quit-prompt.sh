#!/usr/bin/env bash
# End to end: with unsaved work in a named loop, closing the window through the window manager
# shows the quit prompt; Escape on it keeps the program running, and the next close asks again
# ("Don't save" then ends the program cleanly).
#
# Usage: quit-prompt.sh <program>
source "$(dirname "$0")/lib.sh"

# A named loop "Jam" with two empty tracks, reopened at start.
prepare_home()
{
    local user="$1/.config/Tambourwhirl"
    mkdir -p "$user/Loops/Jam"
    cat >"$user/Loops/Jam/project.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<tambourwhirl-project version="1" sampleRate="48000.0" trackCount="2"><tracks/></tambourwhirl-project>
XML
    cat >"$user/Tambourwhirl.settings" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="lastProjectFile" val="$user/Loops/Jam/project.xml"/>
  <VALUE name="analyticsConsentChosen" val="1"/>
</PROPERTIES>
XML
}

# Holds the "Clear All" button (bottom left of the transport bar) for the 500 ms it needs:
# a change that marks the loop as modified.
hold_clear_all()
{
    local WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(WIDTH|HEIGHT)=')"
    [ "$WIDTH" -ge 780 ] || fail "the window is $WIDTH pixels wide; the transport layout assumed here needs 780"
    xdotool mousemove --window "$window" 307 $((HEIGHT - 40))
    xdotool mousedown 1
    sleep 0.8
    xdotool mouseup 1
}

#==============================================================================
require_display_and_jack

start_program
wait_for_log_line "Loaded project $home/.config/Tambourwhirl/Loops/Jam/project.xml with 2 track(s), 0 loop(s)"
wait_for_log_line "Audio initialised; replacing splash with main component"
find_window
sleep 0.5
hold_clear_all

close_window
wait_for_log_line "Close requested"
prompt=$(window_titled "Unsaved changes")
[ -n "$prompt" ] || fail "closing with unsaved work showed no \"Unsaved changes\" prompt"

# Escape: the prompt goes, the program stays.
key_to_prompt "$prompt" Escape
for _ in $(seq 1 50); do
    xdotool search --name '^Unsaved changes$' >/dev/null 2>&1 || break
    sleep 0.1
done
xdotool search --name '^Unsaved changes$' >/dev/null 2>&1 && fail "Escape did not close the prompt"
sleep 1
kill -0 "$pid" 2>/dev/null || fail "the program ended after Escape on the quit prompt"
log_lines | grep -qxF "Application shutdown" && fail "the program shut down after Escape on the quit prompt"

# The next close asks again; "Don't save" (its key is d) ends the program.
close_window
prompt=$(window_titled "Unsaved changes")
[ -n "$prompt" ] || fail "the second close showed no prompt"
key_to_prompt "$prompt" d
wait_for_exit 0
check_clean_shutdown

echo "quit prompt: ok"
