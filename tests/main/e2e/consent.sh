#!/usr/bin/env bash
# End to end: the one-time usage-statistics question of a first start (a card over the main
# view, seen in the log), answered with the keys of the test display. Return (the default button)
# and Escape both mean "No thanks"; the answer is stored at once and the question is not asked
# again at the next start. ("Sure, send stats" and what is sent are checked
# in tests/main/MainDialogsTests.cpp against a loopback server.)
# With TAMBO_CONSENT_PICTURE set to a file name it also saves a picture of the prompt there.
#
# Usage: consent.sh <program>
source "$(dirname "$0")/lib.sh"

# Waits for the prompt over the main view.
find_prompt()
{
    wait_for_log_line "Prompt: Help improve Tambourwhirl?"
    find_window
}

# A value of the settings file, empty when it has none.
setting()
{
    grep -o "name=\"$1\" val=\"[^\"]*\"" "$(settings_file)" 2>/dev/null | sed 's/.*val="\(.*\)"$/\1/' || true
}

wait_for_answer()
{
    for _ in $(seq 1 100); do
        [ "$(setting analyticsConsentChosen)" = "1" ] && return 0
        sleep 0.1
    done

    fail "no answer reached the settings file"
}

# Waits until the log holds the line n times (a restart appends to the same log).
wait_for_log_count()
{
    local line="$1" n="$2"

    for _ in $(seq 1 300); do
        [ "$(log_lines | grep -cxF -- "$line" || true)" -ge "$n" ] && return 0
        kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for \"$line\""
        sleep 0.1
    done

    fail "\"$line\" did not reach the log $n times"
}

#==============================================================================
require_display_and_jack

# Return answers with the default button, "No thanks".
start_program ask_consent
wait_for_log_line "Main component created"
find_window
find_prompt

if [ -n "${TAMBO_CONSENT_PICTURE:-}" ]; then
    sleep 1
    import -window "$window" "$TAMBO_CONSENT_PICTURE"
fi

key Return
wait_for_answer
[ "$(setting analyticsEnabled)" = "0" ] || fail "Return turned usage stats on"
find_window
close_window
wait_for_exit 0
check_clean_shutdown

# The next start does not ask again.
restart_program
wait_for_log_count "Main component created" 2
find_window
sleep 2
[ "$(log_lines | grep -cxF "Prompt: Help improve Tambourwhirl?" || true)" -le 1 ] || fail "the question was asked a second time"
close_window
wait_for_exit 0

# Escape.
start_program ask_consent
wait_for_log_line "Main component created"
find_prompt
key Escape
wait_for_answer
[ "$(setting analyticsEnabled)" = "0" ] || fail "Escape turned usage stats on"
find_window
close_window
wait_for_exit 0

check_clean_shutdown

echo "consent: ok"
