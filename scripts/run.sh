#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop application on the current display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
# Only the application and the tools it starts (not the tests or the benchmarks).
bash scripts/build.sh orvo
exec "${BUILD_DIR:-build}/bin/orvo"
