#!/usr/bin/env bash
# Configures and builds the project into ${BUILD_DIR:-build}; CMAKE_ARGS go to the first configure.
#   build.sh                 everything
#   build.sh orvo orvo_tests those targets
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
# The pages first: the C++ build embeds frontend/dist. Skipped when nothing they are built from
# is newer than the last good build (dist/ itself is written only where its bytes change).
if [ -f frontend/package.json ]; then
  bash scripts/npm-deps.sh frontend
  stamp=frontend/node_modules/.orvo-pages-built
  inputs=(frontend/src frontend/public frontend/scripts frontend/package.json frontend/package-lock.json
    frontend/tsconfig.json src/app/command_table.json)
  existing=()
  for f in "${inputs[@]}"; do [ -e "$f" ] && existing+=("$f"); done
  if [ ! -f frontend/dist/index.html ] || [ ! -f "$stamp" ] ||
    [ -n "$(find "${existing[@]}" -newer "$stamp" -print -quit)" ]; then
    touch "$stamp.next"
    (cd frontend && npm run --silent build)
    mv "$stamp.next" "$stamp"
  fi
fi
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} ${CMAKE_ARGS:-}
fi
# Bare names are targets (`build.sh orvo_tests`); anything else goes to cmake --build as is.
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then set -- --target "$@"; fi
cmake --build "$BUILD_DIR" ${JOBS:+-j "$JOBS"} "$@"
