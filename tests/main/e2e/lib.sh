# Shell functions for the end-to-end scenarios beside this file: each scenario sources it
# with the program's path in "$1" and is registered as a ctest test of its own.
# Each scenario runs on an X display of its own (Xvfb with openbox in it), so that no other
# test's window can take its clicks and keys; it needs Xvfb, openbox and a JACK server
# (scripts/test provides the server) and fails without them.
#
# Each step is a small function:
#   start_program; wait_for_log_line "..."; find_window; key ctrl+s; close_window;
#   wait_for_exit 0; check_log_has "..."; check_clean_shutdown
set -euo pipefail

program="$1"
pid=""
home=""
log=""
window=""

fail()
{
    echo "FAIL: $*" >&2

    if [ -n "$log" ] && [ -f "$log" ]; then
        echo "--- program log" >&2
        cat "$log" >&2
    fi

    # What the program wrote besides its log: an abort's or a library's own message.
    if [ -n "$home" ] && [ -s "$home/output.txt" ]; then
        echo "--- program output" >&2
        tail -n 40 "$home/output.txt" >&2
    fi

    exit 1
}

cleanup()
{
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid" 2>/dev/null || true
    fi

    if [ -n "$home" ]; then
        rm -rf "$home"
    fi
}
display_pids=()
display_dir=""

stop_display()
{
    for p in "${display_pids[@]}"; do
        kill "$p" 2>/dev/null || true
    done

    if [ -n "$display_dir" ]; then
        rm -rf "$display_dir"
    fi
}

trap 'cleanup; stop_display' EXIT

# A display of the scenario's own, with a window manager (the close button's path and focus
# by click need one). Xvfb picks a free display number itself; -noreset keeps it from starting
# afresh when its last client leaves (a connection made in that moment fails, and the probes
# for openbox below connect and leave while openbox connects).
start_display()
{
    command -v Xvfb >/dev/null || fail "Xvfb is not installed (scripts/install-deps installs it)"
    command -v openbox >/dev/null || fail "openbox is not installed (scripts/install-deps installs it)"
    display_dir=$(mktemp -d "${TMPDIR:-/tmp}/tambo_e2e_display_XXXXXX")
    Xvfb -displayfd 5 -noreset -screen 0 1600x1200x24 -nolisten tcp 5>"$display_dir/number" 2>"$display_dir/xvfb.log" &
    display_pids+=($!)

    for _ in $(seq 1 100); do
        [ -s "$display_dir/number" ] && break
        sleep 0.05
    done

    [ -s "$display_dir/number" ] || fail "Xvfb did not start: $(cat "$display_dir/xvfb.log")"
    export DISPLAY=":$(head -n 1 "$display_dir/number")"
    openbox >/dev/null 2>&1 &
    local openbox_pid=$!
    display_pids+=("$openbox_pid")

    # A loaded machine can take seconds to start it.
    for _ in $(seq 1 400); do
        wmctrl -m >/dev/null 2>&1 && return 0
        kill -0 "$openbox_pid" 2>/dev/null || fail "openbox exited at its start on $DISPLAY"
        sleep 0.05
    done

    fail "openbox did not start on $DISPLAY"
}

require_display_and_jack()
{
    jack_lsp >/dev/null 2>&1 || fail "no JACK server answers (scripts/jack-dummy starts one)"
    start_display
}

# Starts the program with a HOME of its own. The one-time usage-statistics question is answered
# ("no") in its settings beforehand, so that its prompt does not hold the keys meant for the main
# window; "start_program ask_consent" leaves it to be asked. A scenario that defines prepare_home
# gets that folder next (its files are what the program finds at start; a settings file it writes
# replaces the one with the answer).
start_program()
{
    cleanup
    home=$(mktemp -d "${TMPDIR:-/tmp}/tambo_e2e_XXXXXX")
    log="$home/.config/Tambourwhirl/tambourwhirl.log"

    if [ "${1:-}" != "ask_consent" ]; then
        mkdir -p "$home/.config/Tambourwhirl"
        printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' '' '<PROPERTIES>' \
            '  <VALUE name="analyticsConsentChosen" val="1"/>' '</PROPERTIES>' >"$(settings_file)"
    fi

    if declare -F prepare_home >/dev/null; then
        prepare_home "$home"
    fi

    restart_program
}

# Starts the program again on the HOME of the last start (after it ended).
restart_program()
{
    window=""
    HOME="$home" XDG_CONFIG_HOME="$home/.config" "$program" >>"$home/output.txt" 2>&1 &
    pid=$!
}

settings_file()
{
    echo "$home/.config/Tambourwhirl/Tambourwhirl.settings"
}

# The log's lines without their time prefix.
log_lines()
{
    [ -f "$log" ] && cut -c11- "$log" || true
}

# Waits (up to the seconds given, 30 by default) until the log holds the line.
wait_for_log_line()
{
    wait_for_log line "$@"
}

# Waits (up to the seconds given, 30 by default) until a line of the log starts with the text.
wait_for_log_line_starting()
{
    wait_for_log start "$@"
}

wait_for_log()
{
    local how="$1" text="$2" seconds="${3:-30}" shown="\"$2\""
    [ "$how" = line ] || shown="\"$2...\""

    for _ in $(seq 1 $((seconds * 10))); do
        if [ "$how" = line ]; then
            log_lines | grep -qxF -- "$text" && return 0
        else
            log_lines | cut -c"1-${#text}" | grep -qxF -- "$text" && return 0
        fi

        kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for $shown"
        sleep 0.1
    done

    fail "$shown did not reach the log within $seconds s"
}

# The program's main window, by its process and title (both must match: another scenario's
# program may be on the display too).
find_window()
{
    for _ in $(seq 1 100); do
        window=$(xdotool search --all --pid "$pid" --name '^Tambourwhirl 0\.448$' 2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && return 0
        sleep 0.1
    done

    fail "no window of the program appeared"
}

# Focuses the window with a click and presses a key (xdotool key names, e.g. ctrl+s). The key
# goes to the focused window without naming it: xdotool presses a key on the focused window
# through the server but sends the release to the named window, so a key that closes its window
# would stay held down, repeating into every later test on the display.
key()
{
    [ -n "$window" ] || find_window
    xdotool mousemove --window "$window" 20 20 click 1
    xdotool key "$1"
}

# Closes the window through the window manager, as its close button does.
close_window()
{
    [ -n "$window" ] || find_window
    wmctrl -i -c "$window"
}

# Waits for the program to end and checks its exit code.
wait_for_exit()
{
    local expected="$1" status=0

    for _ in $(seq 1 300); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done

    kill -0 "$pid" 2>/dev/null && fail "the program did not end within 30 s"
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq "$expected" ] || fail "the program ended with $status, not $expected"
}

check_log_has()
{
    log_lines | grep -qxF -- "$1" || fail "\"$1\" is not in the log"
}

# "Application shutdown" was logged, and after it only the main view's teardown.
check_clean_shutdown()
{
    local after
    log_lines | grep -qxF "Application shutdown" || fail "\"Application shutdown\" is not in the log"
    after=$(log_lines | sed -n '/^Application shutdown$/,$p' | tail -n +2 \
                | grep -vxF -e "Shutting down audio device" -e "Audio device stopped" || true)
    [ -z "$after" ] || fail "the log goes on after the shutdown: $after"
}

# Saves a picture of the main window when TAMBO_MAIN_PICTURE names a file.
take_picture()
{
    [ -n "${TAMBO_MAIN_PICTURE:-}" ] || return 0
    [ -n "$window" ] || find_window
    sleep 1
    import -window "$window" "$TAMBO_MAIN_PICTURE"
}

# Starts the program, waits for its main view with audio running and sizes the window.
start_main_view()
{
    start_program
    wait_for_log_line "Main component created"
    wait_for_log_line "Audio initialised; replacing splash with main component"
    find_window
    xdotool windowsize "$window" "$1" "$2"
    sleep 0.5
}

# Clicks at a point of the main window (window coordinates).
click_at()
{
    [ -n "$window" ] || find_window
    xdotool mousemove --window "$window" "$1" "$2" click 1
}

# The value the settings file holds for a key, empty when it holds none.
setting()
{
    local file="$home/.config/Tambourwhirl/Tambourwhirl.settings"
    [ -f "$file" ] || return 0
    sed -n "s/.*<VALUE name=\"$1\" val=\"\([^\"]*\)\".*/\1/p" "$file"
}

# Waits until the settings file holds the value for the key. This wait and the pop-up waits
# below give a loaded machine half a minute; they end as soon as what they wait for is there.
wait_for_setting()
{
    local key="$1" value="$2"

    local deadline=$((SECONDS + 30))

    while [ "$SECONDS" -lt "$deadline" ]; do
        [ "$(setting "$key")" = "$value" ] && return 0
        sleep 0.1
    done

    fail "the setting $key is \"$(setting "$key")\", not \"$value\""
}

# The whole screen, pop-ups included, when pictures are asked for.
screen_picture()
{
    [ -n "${TAMBO_LAYOUT_PICTURES:-}" ] || return 0
    mkdir -p "$TAMBO_LAYOUT_PICTURES"
    sleep 1
    import -window root "$TAMBO_LAYOUT_PICTURES/$1.png"
}

# The pop-ups (the menus, the grid and bars call-outs) open inside the main window, as no window
# of their own. One is seen as the card colour they are drawn in where the window did not show it
# before: open_popup takes the picture to compare with (the mouse already over what it clicks,
# so that only the click changes the window), then clicks.
popup_card_colour='#232a39'

# White where a picture of the window shows the pop-ups' card colour, black elsewhere.
card_mask()
{
    convert "$1" -fuzz 3% -fill black +opaque "$popup_card_colour" -fill white -opaque "$popup_card_colour" "$2"
}

# Clicks at a point of the main window (window coordinates) that opens a pop-up.
open_popup()
{
    [ -n "$window" ] || find_window
    xdotool mousemove --window "$window" "$1" "$2"
    sleep 0.3
    import -window "$window" "$home/popup-before.png"
    card_mask "$home/popup-before.png" "$home/popup-before-mask.png"
    xdotool click 1
}

# Where the pop-up shows in the window, as "X Y WIDTH HEIGHT"; nothing while none does.
popup_geometry()
{
    local box
    import -window "$window" "$home/popup-now.png" 2>/dev/null || return 0
    card_mask "$home/popup-now.png" "$home/popup-now-mask.png"
    box=$(convert "$home/popup-now-mask.png" \( "$home/popup-before-mask.png" -negate \) -compose multiply -composite \
              -trim -format '%X %Y %w %h' info: 2>/dev/null | tr -d '+' || true)
    # A pop-up is larger than what a hover or a blink changes.
    set -- $box
    [ "$#" -eq 4 ] && [ "$3" -ge 60 ] && [ "$4" -ge 40 ] && echo "$box"
    return 0
}

popup_shown()
{
    [ -n "$(popup_geometry)" ]
}

wait_for_popup()
{
    # A busy machine may take its time over the program's first pop-up.
    local deadline=$((SECONDS + 30))

    while [ "$SECONDS" -lt "$deadline" ]; do
        popup_shown && return 0
        sleep 0.1
    done

    fail "no pop-up of the program appeared: $1"
}

wait_for_popup_gone()
{
    local deadline=$((SECONDS + 30))

    while [ "$SECONDS" -lt "$deadline" ]; do
        popup_shown || return 0
        sleep 0.1
    done

    fail "a pop-up of the program stayed open: $1"
}

# Little-endian bytes of a 32-bit and a 16-bit number, as printf escapes.
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)); }

# A 24-bit stereo 48 kHz WAV of noise, the given seconds long.
write_wav()
{
    local bytes=$((48000 * 6 * $2))
    {
        printf 'RIFF'; printf "$(le32 $((36 + bytes)))"; printf 'WAVEfmt '
        printf "$(le32 16)$(le16 1)$(le16 2)$(le32 48000)$(le32 288000)$(le16 6)$(le16 24)"
        printf 'data'; printf "$(le32 "$bytes")"
        head -c "$bytes" /dev/urandom
    } >"$1"
}

# write_loop <folder> <tracks> <seconds> [track count]: a loop folder of that many tracks of noise
# (track-01.wav...), each a WAV as above, and its project.xml, whose track count is the tracks'
# unless given.
write_loop()
{
    local folder="$1" tracks="$2" seconds="$3" track_count="${4:-$2}" entries="" name i
    mkdir -p "$folder"

    for i in $(seq 1 "$tracks"); do
        name=$(printf 'track-%02d.wav' "$i")
        write_wav "$folder/$name" "$seconds"
        entries="$entries<track index=\"$i\" file=\"$name\" lengthSamples=\"$((48000 * seconds))\" channels=\"2\" gain=\"1.0\" muted=\"0\"/>"
    done

    cat >"$folder/project.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<tambourwhirl-project version="1" sampleRate="48000.0" trackCount="$track_count"><tracks>$entries</tracks></tambourwhirl-project>
XML
}
