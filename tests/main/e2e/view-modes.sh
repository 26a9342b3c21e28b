#!/usr/bin/env bash
# End to end: the header's view modes on the real window. The fullscreen button hides the header
# and transport bars, Escape and the button bring them back, the pads button shows the pads, the
# grid button and the loop-menu button open their pop-ups, and every choice is kept in the
# settings file.
# With TAMBO_LAYOUT_PICTURES set to a folder it saves pictures of the screen there.
#
# Usage: view-modes.sh <program>
source "$(dirname "$0")/lib.sh"

#==============================================================================
require_display_and_jack

start_main_view 980 760

# The header's buttons from the right, 44 px squares 6 px apart, 12 px from the edges.
fullscreen_x=$((980 - 12 - 22))
grid_x=$((fullscreen_x - 50))
pads_x=$((grid_x - 100))
buttons_y=34

click_at "$fullscreen_x" "$buttons_y"
wait_for_log_line "Fullscreen on"
wait_for_setting immersiveMode 1
screen_picture fullscreen-980x760
# Escape leaves the mode; the button enters it again and leaves it.
key Escape
wait_for_log_line "Fullscreen off"
wait_for_setting immersiveMode 0
click_at "$fullscreen_x" "$buttons_y"
wait_for_setting immersiveMode 1
click_at "$fullscreen_x" "$buttons_y"
wait_for_setting immersiveMode 0

click_at "$pads_x" "$buttons_y"
wait_for_setting padGridVisible 1
screen_picture pads-980x760

open_popup "$grid_x" "$buttons_y"
wait_for_popup "grid layout"
screen_picture grid-popup
# A click elsewhere (on the logo) closes a pop-up.
click_at 100 "$buttons_y"
wait_for_popup_gone "grid layout"

# The loop-menu button sits at the right end of the transport row.
open_popup 850 720
wait_for_popup "loop menu"
screen_picture loop-menu
click_at 100 "$buttons_y"
wait_for_popup_gone "loop menu"

xdotool windowsize "$window" 420 800
screen_picture narrow-420x800

close_window
wait_for_exit 0
check_clean_shutdown

echo "view modes: ok"
