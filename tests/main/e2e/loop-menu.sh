#!/usr/bin/env bash
# End to end: the loop menu imports zips through the file chooser. A loop zip becomes a loop of
# the library, named after its folder, and the current loop; a file that is no zip is refused
# with the "Import failed" warning and the library stays as it was. The imported loop is then
# tagged with bars and beats in its tile's pop-up and saved from the loop menu.
#
# Usage: loop-menu.sh <program>
source "$(dirname "$0")/lib.sh"

# A window of the program by its exact title; waits up to 5 s.
window_named()
{
    local found=""

    for _ in $(seq 1 50); do
        found=$(xdotool search --all --onlyvisible --pid "$pid" --name "^$1\$" 2>/dev/null | head -n 1 || true)
        [ -n "$found" ] && { echo "$found"; return 0; }
        sleep 0.1
    done

    fail "no window \"$1\" of the program appeared"
}

# Opens the loop menu at its button and picks "Import from zip..." (the third item), then names
# the file in the chooser that opens.
import_zip()
{
    local chooser
    open_popup 850 720
    wait_for_popup "loop menu"
    xdotool key Down Down Down Return
    chooser=$(window_named "Import loop from zip\\.\\.\\.")
    # The chooser's file name field runs along its bottom.
    xdotool mousemove --window "$chooser" 300 "$(( $(xwininfo -id "$chooser" | sed -n 's/.*Height: *//p') - 63 ))" click 1
    xdotool type --delay 5 "$1"
    # The first Return goes to the file, the second opens it.
    xdotool key Return
    sleep 0.5
    xdotool key Return
}

# A loop of one short mono track, packed as the program packs loops: under "<name>/".
write_loop_zip()
{
    python3 - "$1" "$2" <<'PY'
import io, math, struct, sys, wave, zipfile

path, name = sys.argv[1], sys.argv[2]
samples = 4800
audio = io.BytesIO()
with wave.open(audio, "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(48000)
    w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(i * 0.05))) for i in range(samples)))

project = ('<?xml version="1.0" encoding="UTF-8"?>\n'
           '<tambourwhirl-project version="1" sampleRate="48000" trackCount="2"><tracks>'
           '<track index="1" file="track-01.wav" lengthSamples="%d" channels="1" inputSource="-1" gain="1" muted="0"/>'
           '</tracks></tambourwhirl-project>\n' % samples)

with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(name + "/project.xml", project)
    z.writestr(name + "/track-01.wav", audio.getvalue())
PY
}

#==============================================================================
require_display_and_jack

start_main_view 980 760

zips="$home/zips"
mkdir -p "$zips"
write_loop_zip "$zips/Jam.zip" Jam
library="$home/.config/Tambourwhirl/Loops"

import_zip "$zips/Jam.zip"
wait_for_log_line "Imported loop to library: Jam"
wait_for_log_line "Loaded project $library/Jam/project.xml with 2 track(s), 1 loop(s)"
wait_for_setting lastProjectFile "$library/Jam/project.xml"

echo "just some words" >"$zips/notes.zip"
import_zip "$zips/notes.zip"
wait_for_log_line "Import: Zip contains no entries"
# The warning is a card over the main view, seen in the log; Return closes it.
wait_for_log_line "Prompt: Import failed"
screen_picture import-failed
window=""
key Return
wait_for_log_line "Prompt answered: Import failed: OK"

[ "$(ls -A "$library")" = "Jam" ] || fail "the library holds $(ls -A "$library" | tr '\n' ' '), not just Jam"
[ "$(setting lastProjectFile)" = "$library/Jam/project.xml" ] || fail "the current loop changed"

# The tag of track 1 opens the bars pop-up; "Apply" runs along its bottom.
open_popup 127 105
wait_for_popup "bars pop-up"
screen_picture bars-popup
read -r popup_x popup_y popup_width popup_height <<<"$(popup_geometry)"
click_at $((popup_x + popup_width / 2)) $((popup_y + popup_height - 40))
# 4,800 samples at 48,000 Hz as one bar of four beats.
wait_for_log_line "Track 1: tagged 4 . 1.0 bars (4 beats) (2400.0 BPM)"
wait_for_popup_gone "bars pop-up"

# "Save" is the fourth item of the loop menu.
open_popup 850 720
wait_for_popup "loop menu"
xdotool key Down Down Down Down Return
wait_for_log_line "Saved 1 loop(s) to $library/Jam"
grep -q 'beats="4"' "$library/Jam/project.xml" || fail "the saved loop has no beat count"

close_window
wait_for_exit 0
check_clean_shutdown

echo "loop menu: ok"
