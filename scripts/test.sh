#!/usr/bin/env bash
# Installs what the project needs, builds it, and runs every test; prints the time of each phase.
# The page tests run ORVO_PAGE_JOBS test files at once (half the cores by default), each file in
# its own process with one browser, beside the C++ tests.
set -euo pipefail
cd "$(dirname "$0")/.."
t0=$(date +%s)
bash scripts/setup-deps.sh
t1=$(date +%s)
bash scripts/build.sh
t2=$(date +%s)
echo "[test] set-up $((t1 - t0)) s, build $((t2 - t1)) s"
rc=0
# The page tests need only the built pages and a browser, not the C++ binaries: they run beside the
# C++ tests (which mostly wait on displays, timers and child tools), their output kept until those end.
page_pid=
page_log=$(mktemp)
trap '[ -n "$page_pid" ] && kill "$page_pid" 2>/dev/null || true; rm -f "$page_log"' EXIT
if [ -f frontend/package.json ]; then
  jobs=${ORVO_PAGE_JOBS:-$(( ($(nproc) + 1) / 2 ))}
  echo "[test] page tests (Chromium, $jobs files at once) beside the C++ tests"
  (cd frontend && ORVO_PAGE_JOBS=$jobs exec npm test) > "$page_log" 2>&1 &
  page_pid=$!
fi
# The changed C++ files' formatting and clang-tidy findings, as the page tests check theirs.
bash scripts/check-cpp.sh || rc=1
# Several private sessions, each with its own display; a failed test runs once more, alone.
bash scripts/test-cpp.sh "$@" || rc=$?
t3=$(date +%s)
if [ -n "$page_pid" ]; then
  wait "$page_pid" || rc=$?
  cat "$page_log"
fi
t4=$(date +%s)
echo "[test] set-up $((t1 - t0)) s, build $((t2 - t1)) s, C++ tests $((t3 - t2)) s, page tests ended $((t4 - t3)) s" \
  "after them; load average $(cut -d' ' -f1-3 /proc/loadavg)"
exit $rc
