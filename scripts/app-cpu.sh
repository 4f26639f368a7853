#!/usr/bin/env bash
# CPU share of one core the running application takes while a real xterm's whole text changes
# every half second: build/bin/orvo on a fresh data folder, the xterm focused, the app and all its
# children sampled from /proc every 5 s. Run inside the test session:
#   bash scripts/test-session.sh bash scripts/app-cpu.sh [seconds per run] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
runs=${2:-3}
exe=${ORVO_APP:-build/bin/orvo}
[ -n "${DISPLAY:-}" ] || { echo "needs an X display (scripts/test-session.sh)" >&2; exit 1; }
[ -x "$exe" ] || { echo "build $exe first" >&2; exit 1; }

hz=$(getconf CLK_TCK)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

# Ticks on a CPU of a process and of its waited-for children (fields 14-17 of /proc/PID/stat).
ticks() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo $((${12} + ${13} + ${14} + ${15}))
}
# Ticks of a process and all its living descendants.
tree_ticks() {
  local total=0 p
  local -a queue=("$1")
  while [ ${#queue[@]} -gt 0 ]; do
    p=${queue[0]}
    queue=("${queue[@]:1}")
    total=$((total + $(ticks "$p")))
    for t in /proc/"$p"/task/*/children; do
      # shellcheck disable=SC2207
      [ -r "$t" ] && queue+=($(cat "$t" 2>/dev/null))
    done
  done
  echo "$total"
}

xterm -T app-cpu-load -e bash -c 'while :; do clear; ls -la /usr/lib | shuf -n 40; sleep 0.5; done' &
pids+=($!)
for _ in $(seq 1 100); do wid=$(xdotool search --name app-cpu-load 2>/dev/null | head -1) && [ -n "$wid" ] && break; sleep 0.1; done
[ -n "${wid:-}" ] || { echo "the xterm did not appear" >&2; exit 1; }

# Clicks "Recording On" in the app's tray menu over the session bus, as a panel does.
start_recording() {
  local n pid layout id
  bus() { gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "org.freedesktop.DBus.$1" "${@:2}"; }
  for n in $(bus ListNames | grep -o "':[0-9.]*'" | tr -d "'"); do
    pid=$(bus GetConnectionUnixProcessID "$n" 2>/dev/null | sed 's/[^0-9]*uint32 \([0-9]*\).*/\1/')
    [ "$pid" = "$1" ] || continue
    layout=$(gdbus call --session --timeout 5 --dest "$n" --object-path "$menu" --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]' 2>/dev/null) || continue
    id=$(grep -o "<(\([0-9]*\), {'label': <'Recording On'>" <<<"$layout" | grep -o '[0-9]*' | head -1)
    [ -n "$id" ] || continue
    gdbus call --session --dest "$n" --object-path "$menu" --method com.canonical.dbusmenu.Event -- "$id" clicked '<0>' 0 >/dev/null
    return 0
  done
  return 1
}
menu=/org/ayatana/NotificationItem/main_tray/Menu

echo "load: $(cat /proc/loadavg)"
for run in $(seq 1 "$runs"); do
  home=$(mktemp -d /tmp/orvo-app-cpu-XXXXXX)
  HOME=$home "$exe" >/dev/null 2>&1 &
  app=$!
  pids+=("$app")
  for _ in $(seq 1 60); do start_recording "$app" && break; sleep 1; done || { echo "cannot start recording" >&2; exit 1; }
  sleep 10  # start-up and first page loads
  xdotool windowactivate --sync "$wid" 2>/dev/null || true
  sleep 10
  pgrep -P "$app" -x ocrtool >/dev/null || { echo "no ocrtool child: the app is not reading the screen" >&2; exit 1; }
  start=$(tree_ticks "$app")
  samples=()
  for _ in $(seq 1 $((secs / 5))); do
    before=$(tree_ticks "$app")
    sleep 5
    after=$(tree_ticks "$app")
    samples+=("$(awk -v d=$((after - before)) -v hz="$hz" 'BEGIN { printf "%.1f", 100 * d / hz / 5 }')")
  done
  end=$(tree_ticks "$app")
  awk -v d=$((end - start)) -v hz="$hz" -v s="$secs" -v r="$run" -v list="${samples[*]}" \
    'BEGIN { printf "run %d: %.1f %% of a core over %d s (5 s samples: %s)\n", r, 100 * d / hz / s, s, list }'
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  rm -rf "$home"
done
echo "load: $(cat /proc/loadavg)"
