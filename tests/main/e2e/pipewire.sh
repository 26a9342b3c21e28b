#!/usr/bin/env bash
# End to end on a desktop's own audio server: a private PipeWire (no systemd: its own runtime
# folder, session bus, pipewire and wireplumber) with a null sink and a virtual null source fed
# with a 440 Hz sine by a player. The program runs on it through PipeWire's JACK library
# (pw-jack) and through its ALSA plugin (switched on by the test HOME's .asoundrc), and:
# - takes the null source as its input and the null sink as its output, never the player or the
#   sink's monitor, with no device saved;
# - records the sine: a take saved on quit is a WAV that holds it;
# - does not open Settings at the next start when another player started in between;
# - under JACK, shows the banner when its input goes away, and refuses a take from it.
# Every process it starts is stopped by its pid.
#
# Usage: pipewire.sh <program>
source "$(dirname "$0")/lib.sh"

pw_dir=""
pw_pids=()
launcher=""
# The system's own Python: a version manager's shim in front of it can take seconds to start on
# a loaded machine.
python=$(command -v /usr/bin/python3 || command -v python3 || echo python3)

stop_pipewire()
{
    local p

    # Players first, the server last.
    for ((i = ${#pw_pids[@]} - 1; i >= 0; i--)); do
        p="${pw_pids[$i]}"
        kill "$p" 2>/dev/null || true
    done

    for p in "${pw_pids[@]}"; do
        for _ in $(seq 1 50); do
            kill -0 "$p" 2>/dev/null || break
            sleep 0.05
        done
        kill -KILL "$p" 2>/dev/null || true
    done

    if [ -n "$pw_dir" ]; then
        rm -rf "$pw_dir"
    fi
}

trap 'cleanup; stop_display; stop_pipewire' EXIT

# Waits up to 10 s for a command to succeed.
wait_until()
{
    local what="$1"
    shift

    for _ in $(seq 1 100); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done

    fail "$what (the servers said: $(tail -n 5 "$pw_dir"/*.log 2>/dev/null))"
}

# PipeWire's tools and servers run with the private runtime folder; its own state (the default
# devices wireplumber remembers) goes into a folder of its own.
# Through env(1), which becomes the command: a server or player started in the background with
# "pw_env ... &" has $! as its own pid, so stop_pipewire stops it and not a shell around it.
pw_env()
{
    exec env HOME="$pw_dir/home" XDG_CONFIG_HOME="$pw_dir/home/.config" XDG_STATE_HOME="$pw_dir/home/.local/state" "$@"
}

start_pipewire()
{
    local tool

    for tool in pipewire wireplumber pw-cli pw-link pw-play pw-metadata pw-jack dbus-daemon "$python"; do
        command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps installs it)"
    done

    [ -f /usr/share/alsa/alsa.conf.d/50-pipewire.conf ] || fail "PipeWire's ALSA plugin is not installed (pipewire-alsa)"

    pw_dir=$(mktemp -d "${TMPDIR:-/tmp}/tambo_pipewire_XXXXXX")
    mkdir -p "$pw_dir/run" "$pw_dir/home"
    chmod 700 "$pw_dir/run"
    unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PULSE_SERVER
    export XDG_RUNTIME_DIR="$pw_dir/run"
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"

    pw_pids+=("$(dbus-daemon --session --fork --address="$DBUS_SESSION_BUS_ADDRESS" --print-pid)")
    pw_env pipewire >"$pw_dir/pipewire.log" 2>&1 &
    pw_pids+=($!)
    wait_until "pipewire did not start" test -S "$XDG_RUNTIME_DIR/pipewire-0"
    pw_env wireplumber >"$pw_dir/wireplumber.log" 2>&1 &
    pw_pids+=($!)

    (pw_env pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=tw-null-sink node.description="TW null sink" media.class=Audio/Sink object.linger=true audio.position=[FL FR] }') >/dev/null
    create_null_source
    wait_until "wireplumber chose no default sink" default_is sink tw-null-sink

    # The tones, as files a player plays for longer than a part of the scenario may run: the
    # sine that feeds the source through a player linked to nothing but it, and a quieter tone
    # for the players that start between runs.
    "$python" - "$pw_dir" <<'PY'
import math, struct, sys, wave
for name, frequency, level, seconds in (("sine", 440.0, 0.3, 150), ("music", 220.0, 0.1, 60)):
    rate = 48000
    second = b"".join(struct.pack("<h", int(level * 32767 * math.sin(2 * math.pi * frequency * k / rate))) for k in range(rate))
    with wave.open("%s/%s.wav" % (sys.argv[1], name), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(second * seconds)
PY
}

# A player of one of the tones: play <node name> <tone> [pw-play options...]
play()
{
    local name="$1" tone="$2"
    shift 2
    pw_env pw-play "$@" -P "{ node.name = $name }" "$pw_dir/$tone.wav" >"$pw_dir/$name.log" 2>&1 &
    pw_pids+=($!)
    wait_until "the player $name did not start" has_output_ports "$name"
}

create_null_source()
{
    (pw_env pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=tw-null-source node.description="TW null source" media.class=Audio/Source/Virtual object.linger=true audio.position=[FL FR] }') >/dev/null
    wait_until "wireplumber did not take the null source as the default" default_is source tw-null-source
}

# A sine player of the name given, linked to the null source only.
feed_source()
{
    play "$1" sine --target 0
    wait_until "the null source has no ports" port_exists tw-null-source:input_FR
    pw-link "$1:output_MONO" tw-null-source:input_FL
    pw-link "$1:output_MONO" tw-null-source:input_FR
}

default_is()
{
    pw-metadata 0 "default.audio.$1" 2>/dev/null | grep -qF "\"name\":\"$2\""
}

port_exists()
{
    pw-link -o -i | grep -qxF "$1"
}

# A player linked to a sink gets the sink's channels: its ports are named after them.
has_output_ports()
{
    pw-link -o | grep -q "^$1:output_"
}

# Another program playing, as a user's music player would: wireplumber links it to the default
# sink.
start_player()
{
    play "$1" music
}

# Whether the output port given is linked to an input port whose name starts as given.
is_linked()
{
    pw-link -l | awk -v from="$1" -v to="$2" '
        /^[^ ]/ { current = ($0 == from) }
        current && /\|-> / { sub(/^ *\|-> /, ""); if (index($0, to) == 1) found = 1 }
        END { exit found ? 0 : 1 }'
}

# The program started with the launcher given ("pw-jack" or nothing), on a log of its own (the
# checks read the log of this run only).
restart_program()
{
    window=""
    [ ! -f "$log" ] || mv "$log" "$log.before"
    HOME="$home" XDG_CONFIG_HOME="$home/.config" $launcher "$program" >>"$home/output.txt" 2>&1 &
    pid=$!
}

# Records a take of about a second on track 1 (sync record starts it on the sine), closes the
# program the way a user does (the scratch loop is saved on quit), and checks that the saved WAV
# holds a 440 Hz tone.
record_and_check_take()
{
    key 1
    wait_for_log_line "Loop 1: recording started"
    sleep 1
    key 1
    wait_for_log_line_starting "Loop 1: playback started: "
    close_window
    wait_for_exit 0
    check_clean_shutdown
    "$python" - "$home/.config/Tambourwhirl/scratch/track-01.wav" <<'PY' || fail "the take does not hold the sine"
import math, struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
pos, fmt, frames = 12, None, None
while pos + 8 <= len(data):
    kind, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
    body = data[pos + 8:pos + 8 + size]
    if kind == b"fmt ":
        fmt = struct.unpack("<HHIIHH", body[:16])
    elif kind == b"data":
        frames = body
    pos += 8 + size + (size & 1)
channels, rate, bits = fmt[1], fmt[2], fmt[5]
width = bits // 8
assert fmt[0] in (1, 0xFFFE) and bits == 24, fmt
samples = [int.from_bytes(frames[i:i + 3], "little", signed=True) / 8388608.0
           for i in range(0, len(frames) - len(frames) % (width * channels), width * channels)]
rms = math.sqrt(sum(s * s for s in samples) / len(samples))
# The median distance between upward zero crossings: the tone's period, unmoved by a block the
# server dropped on a loaded machine.
ups = [i for i in range(1, len(samples)) if samples[i - 1] < 0.0 <= samples[i]]
intervals = sorted(b - a for a, b in zip(ups, ups[1:]))
period = intervals[len(intervals) // 2] if intervals else 0
silent = sum(1 for s in samples if abs(s) < 1e-4) / len(samples)
print("take: %d frames at %d Hz, rms %.3f, period %d samples, %.1f%% silent" % (len(samples), rate, rms, period, 100 * silent))
sys.exit(0 if rms > 0.05 and abs(period - rate / 440.0) <= 2 else 1)
PY
}

check_log_lacks()
{
    ! log_lines | grep -qxF -- "$1" || fail "\"$1\" is in the log"
}

#==============================================================================
start_display
start_pipewire
feed_source tw-sine

#------------------------------------------------------------------------------
# Through PipeWire's JACK library, with nothing saved.
launcher="pw-jack"
start_program
wait_for_log_line "Selecting preferred audio driver: JACK"
wait_for_log_line "Selected input device: TW null source"
check_log_has "Selected output device: TW null sink"
wait_for_log_line "Audio initialised; replacing splash with main component"
wait_until "the program's input is not linked to the null source" is_linked tw-null-source:capture_FL "Tambourwhirl:"
wait_until "the program's output is not linked to the null sink" is_linked Tambourwhirl:out_1 tw-null-sink:
find_window
record_and_check_take

# A player started between two runs is no device: Settings stays closed.
start_player tw-music
restart_program
wait_for_log_line "Audio callback registered"
log_lines | grep -q '^Input selector populated: .*pw-play/tw-music' || fail "the new player is not among the JACK clients"
check_log_lacks "Device list changed since last run"

# The input goes away: the banner says so, and a take from it is refused.
pw-cli destroy tw-null-source >/dev/null
wait_for_log_line "Audio device changed: TW null sink, inputs (none)"
wait_for_log_line "Audio config warning: no input to record from"
find_window
key 2
wait_for_log_line "Loop 2: recording refused, no input to record from"
close_window
wait_for_exit 0
create_null_source
feed_source tw-sine-2

#------------------------------------------------------------------------------
# Through PipeWire's ALSA plugin (the user chose ALSA: the JACK server that the other tests use
# would be preferred otherwise).
prepare_home()
{
    printf '%s\n' '</usr/share/alsa/alsa.conf.d/50-pipewire.conf>' '</usr/share/alsa/alsa.conf.d/99-pipewire-default.conf>' >"$1/.asoundrc"
    printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' '' '<PROPERTIES>' '  <VALUE name="analyticsConsentChosen" val="1"/>' \
        '  <VALUE name="audioDriver" val="ALSA"/>' '</PROPERTIES>' >"$1/.config/Tambourwhirl/Tambourwhirl.settings"
}
launcher=""
start_program
wait_for_log_line "Restoring audio driver: ALSA"
wait_for_log_line "Selected sample rate: 48000 Hz"
wait_for_log_line_starting "Device inputs: 2 active of "
wait_for_log_line "Audio initialised; replacing splash with main component"
wait_until "the program's input is not linked to the null source" is_linked tw-null-source:capture_FL "ALSA Capture:"
wait_until "the program's output is not linked to the null sink" is_linked "ALSA Playback:output_FL" tw-null-sink:
find_window
record_and_check_take

start_player tw-music-2
restart_program
wait_for_log_line "Audio callback registered"
check_log_lacks "Device list changed since last run"
find_window
close_window
wait_for_exit 0

echo "pipewire: ok"
