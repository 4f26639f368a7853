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

# A free display number: the first without a lock file.
n=90
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$n"
for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
openbox >/dev/null 2>&1 &
pids+=($!)

# An unlocked login keyring on this private bus, so the Secret Service answers.
export XDG_DATA_HOME=${XDG_DATA_HOME:-$(mktemp -d)}
eval "$(printf 'test\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
dunst >/dev/null 2>&1 &
pids+=($!)

"$@"
