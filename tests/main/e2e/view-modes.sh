#!/usr/bin/env bash
# End to end: the header's view modes on the real window. The fullscreen button hides the header
# and transport bars, Escape and the button bring them back, the pads button shows the pads, the grid button and
# the loop-menu button open their pop-ups, and every choice is kept in the settings file.
# With TAMBO_LAYOUT_PICTURES set to a folder it saves pictures of the screen there.
#
# Usage: view-modes.sh <program>
source "$(dirname "$0")/lib.sh"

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

# Waits until the settings file holds the value for the key.
wait_for_setting()
{
    local key="$1" value="$2"

    for _ in $(seq 1 50); do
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

# Whether a pop-up of the program is shown: a mapped top-level window of its process other than
# the main window (which the window manager has framed, so it is no child of the root).
popup_shown()
{
    local w

    for w in $(xwininfo -root -children | grep -o '^ *0x[0-9a-f]*'); do
        [ "$(printf '%d' "$w")" = "$window" ] && continue
        xprop -id "$w" _NET_WM_PID 2>/dev/null | grep -q "= $pid\$" || continue
        xwininfo -id "$w" | grep -q "IsViewable" && return 0
    done

    return 1
}

wait_for_popup()
{
    for _ in $(seq 1 50); do
        popup_shown && return 0
        sleep 0.1
    done

    fail "no pop-up of the program appeared: $1"
}

wait_for_popup_gone()
{
    for _ in $(seq 1 50); do
        popup_shown || return 0
        sleep 0.1
    done

    fail "a pop-up of the program stayed open: $1"
}

#==============================================================================
require_display_and_jack

start_program
wait_for_log_line "Main component created"
wait_for_log_line "Audio initialised; replacing splash with main component"
find_window
xdotool windowsize "$window" 980 760
sleep 0.5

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

click_at "$grid_x" "$buttons_y"
wait_for_popup "grid layout"
screen_picture grid-popup
# A click elsewhere (on the logo) closes a pop-up.
click_at 100 "$buttons_y"
wait_for_popup_gone "grid layout"

# The loop-menu button sits at the right end of the transport row.
click_at 850 720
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
