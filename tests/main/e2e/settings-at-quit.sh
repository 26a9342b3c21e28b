#!/usr/bin/env bash
# End to end: a setting changed a moment before the program ends is in the settings file
# afterwards, whether its window is closed or SIGTERM arrives: the file is written a short while
# after a change, and whatever is still unwritten at quit then.
#
# Usage: settings-at-quit.sh <program>
source "$(dirname "$0")/lib.sh"

#==============================================================================
require_display_and_jack

# The header's full-screen button, 44 px square, 12 px from the top right corner.
fullscreen_x=$((980 - 12 - 22))
buttons_y=34

# Closed as a user closes it, right after the change.
start_main_view 980 760
click_at "$fullscreen_x" "$buttons_y"
wait_for_log_line "Fullscreen on"
close_window
wait_for_exit 0
check_clean_shutdown
[ "$(setting immersiveMode)" = "1" ] || fail "the change just before the close is not in the settings file"

# Asked to end by SIGTERM, right after the change.
start_main_view 980 760
click_at "$fullscreen_x" "$buttons_y"
wait_for_log_line "Fullscreen on"
kill -TERM "$pid"
wait_for_exit 0
check_clean_shutdown
[ "$(setting immersiveMode)" = "1" ] || fail "the change just before SIGTERM is not in the settings file"

echo "settings at quit: ok"
