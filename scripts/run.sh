#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop application on the current display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
bash scripts/build.sh
exec "${BUILD_DIR:-build}/bin/orvo"
