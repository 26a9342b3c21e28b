#!/usr/bin/env bash
# How much processor time the program takes with 8 loops in while nobody touches it: stopped
# (window shown), then playing with its window shown and with the window minimised, each over the
# same number of seconds. It starts the built program on an X display of its own (Xvfb with
# openbox in it, as the end-to-end scenarios do), with a fresh HOME whose loop library holds an
# 8-track loop that the program reopens at start, later presses space (Play All), and reads the
# process's CPU time (user + system, all threads) from /proc/<pid>/stat. Needs Xvfb, openbox,
# xdotool, wmctrl, python3 and a running JACK server (scripts/jack-dummy starts one).
#
# Usage: bench/cpu_idle.sh [program]   (default: build/Tambourwhirl_artefacts/Release/Tambourwhirl)
#        TAMBO_BENCH_SECONDS=30        seconds per measurement
# Prints, for each measurement <name> (stopped, visible, minimised), /proc/loadavg before it,
# cpu_cores_<name> (processor cores used on average), threads_<name> (the busiest threads), and
# how often the framework's timer thread and the message thread woke:
# timer_thread_wakeups_per_s_<name> and message_thread_wakeups_per_s_<name> (their voluntary
# context switches per second); and the OpenGL renderer the display offers.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
program="$(realpath "${1:-$here/build/Tambourwhirl_artefacts/Release/Tambourwhirl}")"
seconds="${TAMBO_BENCH_SECONDS:-30}"
[ -x "$program" ] || { echo "no program at $program (scripts/build build Tambourwhirl)" >&2; exit 1; }

source "$here/tests/main/e2e/lib.sh" "$program"

tracks=8
loop_samples=96000 # two seconds at 48 kHz: one bar of 4 beats at 120 bpm

# The loop the program reopens at start: 8 tracks of two seconds each, in the library.
prepare_home()
{
    local folder="$1/.config/Tambourwhirl/Loops/Bench"
    mkdir -p "$folder"
    python3 - "$folder" "$tracks" "$loop_samples" <<'PY'
import math, struct, sys, wave

folder, tracks, samples = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rows = []
for t in range(tracks):
    name = "track-%02d.wav" % (t + 1)
    with wave.open("%s/%s" % (folder, name), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(48000)
        step = 2 * math.pi * (110 * (t + 1)) / 48000
        w.writeframes(b"".join(struct.pack("<h", int(3000 * math.sin(i * step))) for i in range(samples)))
    rows.append('<track index="%d" file="%s" lengthSamples="%d" channels="1" inputSource="-1" gain="1" muted="0" beats="4"/>'
                % (t + 1, name, samples))

with open(folder + "/project.xml", "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<tambourwhirl-project version="1" sampleRate="48000" trackCount="%d" beatsPerBar="4"><tracks>%s</tracks>'
            '</tambourwhirl-project>\n' % (tracks, "".join(rows)))
PY
    printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' '' '<PROPERTIES>' \
        '  <VALUE name="analyticsConsentChosen" val="1"/>' \
        "  <VALUE name=\"lastProjectFile\" val=\"$folder/project.xml\"/>" '</PROPERTIES>' >"$(settings_file)"
}

# The process's CPU time so far, in clock ticks (user + system, all its threads). The fields are
# counted after the command name, which ends at the last ")".
cpu_ticks()
{
    sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'
}

# "<thread id> <name> <ticks>" for every thread of the program, read with shell builtins only,
# so that reading them takes no time of its own worth counting.
thread_ticks()
{
    local task line name fields
    for task in /proc/"$pid"/task/*; do
        read -r line <"$task/stat" 2>/dev/null || continue
        read -r name <"$task/comm" 2>/dev/null || continue
        read -r -a fields <<<"${line##*) }"
        echo "${task##*/} ${name// /_} $((fields[11] + fields[12]))"
    done | sort
}

# "<timer thread's> <message thread's>" voluntary context switches so far: each is one time the
# thread went to sleep, so one wake-up. The framework names its timer thread "JUCE Timer".
wakeups()
{
    local task name line timer=0 main=0

    for task in /proc/"$pid"/task/*; do
        read -r name <"$task/comm" 2>/dev/null || continue
        [ "${task##*/}" = "$pid" ] || [ "$name" = "JUCE Timer" ] || continue

        while read -r line; do
            case "$line" in
                voluntary_ctxt_switches:*)
                    if [ "${task##*/}" = "$pid" ]; then main=${line##*[[:space:]]}; else timer=${line##*[[:space:]]}; fi ;;
            esac
        done <"$task/status"
    done

    echo "$timer $main"
}

# Prints cpu_cores_<name>: the processor cores used on average over the measurement, and
# threads_<name>: the busiest threads' share of it (the message thread is "main"); then how often
# the timer thread and the message thread woke per second.
measure()
{
    local name="$1" hz t0 t1 s0 s1 before w0 w1
    hz=$(getconf CLK_TCK)
    before=$(thread_ticks)
    w0=($(wakeups))
    t0=$(cpu_ticks "$pid")
    s0=$(date +%s.%N)
    sleep "$seconds"
    t1=$(cpu_ticks "$pid")
    s1=$(date +%s.%N)
    w1=($(wakeups))
    kill -0 "$pid" 2>/dev/null || fail "the program ended during the measurement"
    echo "cpu_cores_$name=$(awk -v t="$((t1 - t0))" -v hz="$hz" -v s0="$s0" -v s1="$s1" 'BEGIN { printf "%.3f", t / hz / (s1 - s0) }')"
    echo "threads_$name=$(join <(echo "$before") <(thread_ticks) \
        | awk -v hz="$hz" -v s0="$s0" -v s1="$s1" -v main="$pid" \
              '{ n = ($1 == main ? "main" : $2); c = ($5 - $3) / hz / (s1 - s0); if (c >= 0.005) printf "%s %.3f\n", n, c }' \
        | sort -k2 -nr | head -n 5 | awk '{ printf "%s%s:%s", (NR > 1 ? ", " : ""), $1, $2 }')"
    echo "timer_thread_wakeups_per_s_$name=$(awk -v n="$((w1[0] - w0[0]))" -v s0="$s0" -v s1="$s1" 'BEGIN { printf "%.0f", n / (s1 - s0) }')"
    echo "message_thread_wakeups_per_s_$name=$(awk -v n="$((w1[1] - w0[1]))" -v s0="$s0" -v s1="$s1" 'BEGIN { printf "%.0f", n / (s1 - s0) }')"
}

playing_tracks()
{
    log_lines | grep -c '^Loop [0-9]*: playback started' || true
}

#==============================================================================
# The window's size, once the main view has taken it (the hand-over from the splash sizes the
# window to the view's own size, so the size is asked for again until it holds).
size_window()
{
    for _ in $(seq 1 50); do
        xdotool windowsize "$window" "$1" "$2"
        sleep 0.2
        xdotool getwindowgeometry "$window" | grep -q "Geometry: $1x$2" && return 0
    done

    fail "the window did not take the size $1 x $2"
}

require_display_and_jack
start_main_view 1590 950
wait_for_log_line "Loaded project $home/.config/Tambourwhirl/Loops/Bench/project.xml with $tracks track(s), $tracks loop(s)"
size_window 1590 950

# The loop is loaded and nothing plays: what the program does while it waits.
sleep 3
echo "loadavg_stopped=$(cat /proc/loadavg)"
measure stopped

key space
for _ in $(seq 1 100); do
    [ "$(playing_tracks)" -ge "$tracks" ] && break
    sleep 0.1
done
[ "$(playing_tracks)" -ge "$tracks" ] || fail "only $(playing_tracks) of $tracks loops started playing"

echo "window=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')"
echo "gl_renderer=$(glxinfo -B 2>/dev/null | sed -n 's/^OpenGL renderer string: //p')"
log_lines | grep '^Shader background' || true
sleep 3

echo "loadavg_visible=$(cat /proc/loadavg)"
measure visible

xdotool windowminimize "$window"
for _ in $(seq 1 50); do
    xprop -id "$window" WM_STATE 2>/dev/null | grep -q Iconic && break
    sleep 0.1
done
xprop -id "$window" WM_STATE 2>/dev/null | grep -q Iconic || fail "the window was not minimised"
sleep 2

echo "loadavg_minimised=$(cat /proc/loadavg)"
measure minimised
echo "loadavg_end=$(cat /proc/loadavg)"
[ "$(playing_tracks)" -ge "$tracks" ] || fail "the loops stopped"
