#!/usr/bin/env bash
# Configures and builds the project into ${BUILD_DIR:-build}; CMAKE_ARGS go to the first configure.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
# The pages first: the C++ build embeds frontend/dist.
if [ -f frontend/package.json ]; then
  bash scripts/frontend-deps.sh
  (cd frontend && npm run --silent build)
fi
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} ${CMAKE_ARGS:-}
fi
cmake --build "$BUILD_DIR" ${JOBS:+-j "$JOBS"} "$@"
