#!/usr/bin/env bash
# Runs the C++ tests of ${BUILD_DIR:-build} (arguments go to ctest) in several private desktop
# sessions at once, each a share of the tests. Tests that drive the display hold it alone, one at
# a time per display (lock_display in tests/support), so in one session they form a serial chain
# whatever -j is; each session has its own display, so their chains run side by side.
#   ORVO_TEST_SESSIONS  how many sessions (default: half the cores, 2 to 4); each runs -j cores/N.
# A test that fails runs once more, alone, before it counts: the end-to-end tests drive a real
# display and OCR, and a fully loaded machine can starve one of them; a second failure fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${BUILD_DIR:-build}")
cores=$(nproc)
n=${ORVO_TEST_SESSIONS:-$(( cores / 2 < 2 ? 2 : (cores / 2 > 4 ? 4 : cores / 2) ))}
jobs=$(( (cores + n - 1) / n ))
# The test list is discovered once here, not by the sessions together (each would rewrite it).
ctest --test-dir "$build" -N >/dev/null
# Each session runs from its own folder, which includes the build's tests: ctest keeps the failed
# tests and the timings of a run there, so the sessions do not overwrite one another's.
declare -A session_of
for ((k = 1; k <= n; k++)); do
  dir=$build/test-sessions/$k
  mkdir -p "$dir"
  printf 'subdirs("%s")\n' "$build" >"$dir/CTestTestfile.cmake"
  rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
  # ctest runs the longest tests first only by the timings of earlier runs in the folder; a fresh
  # folder would run in number order and start the desktop tests, which take the display one at a
  # time, late. Typical times (scripts/test-costs.txt: "name runs seconds" as ctest keeps them,
  # from a clean-clone run) stand in until the folder has its own.
  if [ ! -s "$dir/Testing/Temporary/CTestCostData.txt" ] && [ -f scripts/test-costs.txt ]; then
    mkdir -p "$dir/Testing/Temporary"
    cp scripts/test-costs.txt "$dir/Testing/Temporary/CTestCostData.txt"
  fi
  bash scripts/test-session.sh ctest --test-dir "$dir" -I "$k,,$n" --output-on-failure -j "$jobs" "$@" \
    >"$dir/output.log" 2>&1 &
  session_of[$!]=$k
done
echo "[test] C++ tests in $n sessions, $jobs at once in each"
failed=()
while ((${#session_of[@]})); do
  rc=0
  wait -n -p pid || rc=$?
  k=${session_of[$pid]}
  unset "session_of[$pid]"
  echo "[test] C++ tests, session $k of $n (exit $rc):"
  cat "$build/test-sessions/$k/output.log"
  ((rc == 0)) || failed+=("$k")
done
rc=0
passed_again=()
for k in "${failed[@]}"; do
  dir=$build/test-sessions/$k
  if [ ! -s "$dir/Testing/Temporary/LastTestsFailed.log" ]; then
    echo "[test] session $k failed before its tests did (see its output above)"
    rc=1
    continue
  fi
  echo "[test] session $k: the failed tests once more, one at a time"
  rm -f "$dir/rerun.xml"
  bash scripts/test-session.sh ctest --test-dir "$dir" --output-on-failure --rerun-failed \
    --output-junit "$dir/rerun.xml" "$@" || rc=1
  # The rerun's report: a test that passed this time has status="run".
  if [ -f "$dir/rerun.xml" ]; then
    while IFS= read -r name; do
      passed_again+=("$name")
    done < <(sed -n 's/^[[:space:]]*<testcase name="\([^"]*\)".* status="run".*/\1/p' "$dir/rerun.xml" |
      sed 's/&quot;/"/g; s/&apos;/'"'"'/g; s/&lt;/</g; s/&gt;/>/g; s/&amp;/\&/g')
  fi
done
# A test that passes only on its second run passes the suite, but is named: it may be flaky.
if ((${#passed_again[@]})); then
  echo "[test] ${#passed_again[@]} test(s) failed, then passed when run again alone:"
  printf '[test]   %s\n' "${passed_again[@]}"
fi
exit $rc
