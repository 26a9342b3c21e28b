#!/usr/bin/env bash
# End to end: the built program's screenshot mode from the command line, with a fresh HOME, on a
# display of its own. It writes the presets asked for at their sizes into a folder named in
# quotes, lists and refuses as its exit codes say, never creates or changes the user's settings
# file, and still writes its pictures (over the flat colour) on a display without OpenGL.
#
# Usage: screenshot.sh <program>
source "$(dirname "$0")/lib.sh"

# The runs start in a folder of their own.
program=$(readlink -f "$program")

settings_file=""
work=""
no_gl_pid=""

finish()
{
    if [ -n "$no_gl_pid" ]; then
        kill "$no_gl_pid" 2>/dev/null || true
    fi

    if [ -n "$work" ]; then
        rm -rf "$work"
    fi

    cleanup
    stop_display
}
trap finish EXIT

# Runs the program in the foreground from the work folder with a HOME of its own (kept between
# runs); sets status.
run_screenshot()
{
    status=0
    (cd "$work" && HOME="$home" XDG_CONFIG_HOME="$home/.config" "$program" "$@" >>"$home/output.txt" 2>&1) || status=$?
}

check_status()
{
    [ "$status" -eq "$1" ] || fail "the screenshot run ended with $status, not $1"
}

check_picture()
{
    local file="$1" size="$2" found
    [ -f "$file" ] || fail "no picture $file"
    found=$(identify -format "%wx%h" "$file") || fail "$file is not a picture"
    [ "$found" = "$size" ] || fail "$file is $found, not $size"
}

#==============================================================================
start_display

work=$(mktemp -d "${TMPDIR:-/tmp}/tambo_e2e_shots_XXXXXX")
home=$(mktemp -d "${TMPDIR:-/tmp}/tambo_e2e_XXXXXX")
log="$home/.config/Tambourwhirl/tambourwhirl.log"
settings_file="$home/.config/Tambourwhirl/Tambourwhirl.settings"

# Two presets into a folder whose name needs quotes; nothing in the user's folder but the log.
run_screenshot --screenshot --out-dir "My Shots" --preset phone-landscape --preset desktop-1080
check_status 0
check_picture "$work/My Shots/desktop-1080.png" 1920x1080
check_picture "$work/My Shots/phone-landscape.png" 2340x1080
[ "$(ls "$work/My Shots" | wc -l)" -eq 2 ] || fail "more than the two presets were written"
check_log_has "[screenshot] done"
log_lines | grep -qF "GL render failed" && fail "the display has OpenGL, yet the background fell back to the flat colour"
[ ! -e "$settings_file" ] || fail "the screenshot run created the settings file"
user_files=$(ls -A "$home/.config/Tambourwhirl")
[ "$user_files" = "tambourwhirl.log" ] || fail "the screenshot run left more than its log in the user's folder: $user_files"

# Listing, and a name that matches nothing.
run_screenshot --screenshot --list --preset nothing
check_status 0
[ "$(log_lines | grep -c '^\[screenshot\] preset: ')" -eq 8 ] || fail "--list did not name eight presets"
run_screenshot --screenshot --preset nothing
check_status 1
check_log_has "[screenshot] no presets matched; nothing to capture"

# A settings file the user has (full screen, pads hidden, a service origin) stays as it was.
cat >"$settings_file" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="immersiveMode" val="1"/>
  <VALUE name="padGridVisible" val="0"/>
  <VALUE name="tracksPerRow" val="7"/>
  <VALUE name="serviceOrigin" val="http://127.0.0.1:9"/>
</PROPERTIES>
EOF
cp "$settings_file" "$work/settings.before"
touch -d "2001-01-01 00:00:00" "$settings_file"
stamp=$(stat -c %Y "$settings_file")
run_screenshot --screenshot --out-dir "My Shots" --preset tablet7-landscape
check_status 0
check_picture "$work/My Shots/tablet7-landscape.png" 1920x1200
cmp -s "$settings_file" "$work/settings.before" || fail "the screenshot run changed the settings file"
[ "$(stat -c %Y "$settings_file")" = "$stamp" ] || fail "the screenshot run rewrote the settings file"

# A display without OpenGL: the picture is still written, over the flat colour.
Xvfb -displayfd 5 -noreset -screen 0 1280x1024x24 -nolisten tcp -extension GLX 5>"$work/no-gl-display" 2>/dev/null &
no_gl_pid=$!
for _ in $(seq 1 100); do
    [ -s "$work/no-gl-display" ] && break
    sleep 0.05
done
[ -s "$work/no-gl-display" ] || fail "Xvfb without GLX did not start"
no_gl_display=$(head -n 1 "$work/no-gl-display")
DISPLAY=":$no_gl_display" run_screenshot --screenshot --out-dir flat --preset phone-portrait-pads-top
check_status 0
check_picture "$work/flat/phone-portrait-pads-top.png" 1080x1920
check_log_has "[screenshot] GL render failed; falling back to flat background"
corner=$(convert "$work/flat/phone-portrait-pads-top.png" -format "%[pixel:p{540,1915}]" info:)
[ "$corner" = "srgb(10,14,31)" ] || fail "the margin shows $corner, not the flat colour"

echo "screenshot: ok"
