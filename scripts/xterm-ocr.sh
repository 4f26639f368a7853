#!/usr/bin/env bash
# How well and at what cost `ocrtool --serve` reads a real xterm (80 x 24, its 6 x 13 bitmap font)
# whose whole text changes: grabs frames of `ls -la /usr/lib | shuf -n 40` from a real xterm, then
# reads them in order with one serving tool, as the app does. Reports the share of the words on
# screen read back (each word counted as often as it shows) and the tool's CPU time per frame (the
# first, which loads the models, left out). Run inside the test session:
#   bash scripts/test-session.sh bash scripts/xterm-ocr.sh [frames] [rounds] [tool]
# A second round reads the same frames again.
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-12}
rounds=${2:-1}
tool=${3:-${BUILD_DIR:-build}/tools/ocrtool/ocrtool}
[ -n "${DISPLAY:-}" ] || { echo "needs an X display (scripts/test-session.sh)" >&2; exit 1; }
[ -x "$tool" ] || { echo "build $tool first" >&2; exit 1; }

dir=$(mktemp -d /tmp/orvo-xterm-ocr-XXXXXX)
xterm_pid=
cleanup() { [ -n "$xterm_pid" ] && kill "$xterm_pid" 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT

# The xterm shows one listing a frame, saves its text, and waits for the grab.
cat >"$dir/loop.sh" <<'LOOP'
d=$1
for i in $(seq 1 "$2"); do
  ls -la /usr/lib | shuf -n 40 >"$d/text_$i.txt"
  clear
  cat "$d/text_$i.txt"
  touch "$d/shown_$i"
  while [ ! -e "$d/grabbed_$i" ]; do sleep 0.05; done
done
LOOP
xterm -T orvo-xterm-ocr -e bash "$dir/loop.sh" "$dir" "$frames" 2>/dev/null &
xterm_pid=$!
for i in $(seq 1 "$frames"); do
  for _ in $(seq 1 200); do [ -e "$dir/shown_$i" ] && break; sleep 0.05; done
  [ -e "$dir/shown_$i" ] || { echo "the xterm did not show frame $i" >&2; exit 1; }
  sleep 0.4  # drawn
  wid=$(xdotool search --name orvo-xterm-ocr | head -1)
  import -window "$wid" "$dir/frame_$i.png"
  touch "$dir/grabbed_$i"
done
wait "$xterm_pid" 2>/dev/null || true
xterm_pid=

echo "load: $(cat /proc/loadavg)"
python3 - "$tool" "$dir" "$frames" "$rounds" <<'EVAL'
import collections, os, subprocess, sys
tool, d, frames, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
cols, rows = 80, 24
p = subprocess.Popen([tool, '--serve'], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
def cpu_ms():
    f = open(f'/proc/{p.pid}/stat').read().rsplit(') ', 1)[1].split()
    return (int(f[11]) + int(f[12])) * 1000 / os.sysconf('SC_CLK_TCK')
shown = wanted = 0
costs = []
for r in range(rounds):
    for i in range(1, frames + 1):
        # What the screen shows: the listing wrapped at 80 columns, its last 23 rows (the cursor's below).
        screen = []
        for line in open(f'{d}/text_{i}.txt').read().splitlines():
            screen += [line[k:k + cols] for k in range(0, max(1, len(line)), cols)]
        words = collections.Counter(w for row in screen[-(rows - 1):] for w in row.split())
        path = f'{d}/frame_{i}.png'.encode()
        before = cpu_ms()
        p.stdin.write(b'file %d\t--mode\taccurate\t--langs\tru-RU,en-US\t--output-format\tlegacy\n' % len(path) + path)
        p.stdin.flush()
        head = p.stdout.readline().split()
        out = p.stdout.read(int(head[2])).decode()
        p.stdout.read(int(head[3]))
        if r or i > 1:
            costs.append(cpu_ms() - before)
        read = collections.Counter(out.split('--- Full text ---', 1)[-1].split())
        hit = sum(min(n, read[w]) for w, n in words.items())
        shown += hit
        wanted += sum(words.values())
        print(f'round {r + 1} frame {i}: {hit}/{sum(words.values())} words, {costs[-1] if costs and (r or i > 1) else 0:.0f} ms')
p.stdin.close()
p.wait()
costs.sort()
print(f'words read {shown / wanted:.3f} ({shown}/{wanted}); CPU per frame median {costs[len(costs) // 2]:.0f} ms, '
      f'mean {sum(costs) / len(costs):.0f} ms')
EVAL
