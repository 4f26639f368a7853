#!/usr/bin/env bash
# Installs what the project needs, builds it, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
t0=$(date +%s)
bash scripts/setup-deps.sh
t1=$(date +%s)
bash scripts/build.sh
t2=$(date +%s)
echo "[test] set-up $((t1 - t0)) s, build $((t2 - t1)) s"
rc=0
bash scripts/test-session.sh ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j "$(nproc)" "$@" || rc=$?
if [ -f frontend/package.json ]; then
  echo "[test] page tests (Chromium)"
  (cd frontend && npm test) || rc=$?
fi
exit $rc
