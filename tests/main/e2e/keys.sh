#!/usr/bin/env bash
# End to end: the default keys play the instrument. After a click has focused the window, the
# digit 1 taps track 1, which arms it (sync record is on in a fresh HOME), and the status timer
# logs the engine's event; F11 switches the full-screen view on and off, which the settings file
# keeps.
#
# Usage: keys.sh <program>
source "$(dirname "$0")/lib.sh"

#==============================================================================
require_display_and_jack

start_program
wait_for_log_line "Audio initialised; replacing splash with main component"
wait_for_log_line "Main component created"
find_window
key 1
wait_for_log_line "Loop 1: armed, waiting for loop start"
key F11
wait_for_setting immersiveMode 1
key F11
wait_for_setting immersiveMode 0
close_window
wait_for_exit 0
check_clean_shutdown

echo "keys: ok"
