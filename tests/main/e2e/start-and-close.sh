#!/usr/bin/env bash
# End to end: the built program starts on the test display with a fresh HOME and the JACK
# server, hands its splash over to the main view, and ends cleanly (exit 0, the shutdown in the
# log) when its window is closed the way a user closes it, and when it gets SIGTERM.
# With TAMBO_MAIN_PICTURE set to a file name it also saves a picture of the main view there.
#
# Usage: start-and-close.sh <program>
source "$(dirname "$0")/lib.sh"

#==============================================================================
require_display_and_jack

# Closed as a user closes it.
start_program
wait_for_log_line "Audio initialised; replacing splash with main component"
wait_for_log_line "Main component created"
find_window
take_picture
close_window
wait_for_exit 0
check_log_has "Close requested"
check_clean_shutdown

# Asked to end by SIGTERM.
start_program
wait_for_log_line "Main component created"
find_window
kill -TERM "$pid"
wait_for_exit 0
check_clean_shutdown

echo "start and close: ok"
