#!/usr/bin/env bash
# Runs a command inside a private desktop session: a virtual X display with a window manager,
# a D-Bus session bus with an unlocked keyring and a notification server. Everything started
# here is ended when the command ends.
set -euo pipefail

if [ -z "${ORVO_IN_TEST_SESSION:-}" ]; then
  export ORVO_IN_TEST_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

# Xvfb picks a free display itself and reports its number on a pipe, so two sessions started
# together never race for one.
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
pids+=($!)
read -r -t 20 n <"$fifo" || { echo "[test-session] Xvfb did not start" >&2; rm -f "$fifo"; exit 1; }
rm -f "$fifo"
export DISPLAY=":$n"
# GTK's accessibility bridge waits 25 s per call on an accessibility registry this fresh bus is
# still starting under load, blocking the UI thread it runs on.
export NO_AT_BRIDGE=1
for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
openbox >/dev/null 2>&1 &
pids+=($!)

# An unlocked login keyring on this private bus, so the Secret Service answers.
export XDG_DATA_HOME=${XDG_DATA_HOME:-$(mktemp -d)}
eval "$(printf 'test\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
dunst >/dev/null 2>&1 &
pids+=($!)

# A private PulseAudio: "speakers" is the default output (what the system-audio tool hears);
# "TestMic" remaps the monitor of "mic_feed" and is the default input. Tests play into them with
# `paplay -d speakers` / `-d mic_feed`.
if command -v pulseaudio >/dev/null 2>&1; then
  export XDG_RUNTIME_DIR=$(mktemp -d) && chmod 700 "$XDG_RUNTIME_DIR"
  export PULSE_RUNTIME_PATH=$XDG_RUNTIME_DIR/pulse PULSE_STATE_PATH=$XDG_RUNTIME_DIR/pulse-state
  export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
  pa_conf=$XDG_RUNTIME_DIR/test.pa
  printf '%s\n' \
    'load-module module-native-protocol-unix auth-anonymous=1' \
    'load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers' \
    'load-module module-null-sink sink_name=mic_feed sink_properties=device.description=MicFeed' \
    'load-module module-remap-source source_name=test_mic master=mic_feed.monitor source_properties=device.description=TestMic' \
    'set-default-sink speakers' 'set-default-source test_mic' >"$pa_conf"
  HOME=$XDG_RUNTIME_DIR pulseaudio -n -F "$pa_conf" --daemonize=no --exit-idle-time=-1 >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  if pactl info >/dev/null 2>&1; then export ORVO_TEST_PULSE=1; else echo "[test-session] PulseAudio did not start" >&2; fi
fi

"$@"
