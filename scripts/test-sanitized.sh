#!/usr/bin/env bash
# Builds the project with AddressSanitizer + UndefinedBehaviorSanitizer into ${BUILD_DIR:-build-asan}
# and runs the whole test suite in the private desktop session. Any report fails the run; leaks
# are reported for our code, and muted only for the third-party libraries in scripts/lsan.supp
# (scripts/ubsan.supp: one check the web engine's build cannot pass).
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build-asan}
CMAKE_ARGS="-DORVO_SANITIZE=address,undefined -DORVO_BUILD_BENCH=OFF" bash scripts/build.sh
supp=$(pwd)/scripts/lsan.supp
ubsan_supp=$(pwd)/scripts/ubsan.supp
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$ubsan_supp}
# Every test has its own time limit (300 s, set where the tests are discovered); --timeout covers
# any test added without one, so a hang fails the run instead of stalling it.
# Several private sessions; a failed test runs once more, alone, before it counts (test-cpp.sh).
bash scripts/test-cpp.sh --timeout 300 "$@"
# The MCP server's request reader and handler under random and mutated requests (tools stubbed),
# seeded with the committed corpus; time-bounded.
"$BUILD_DIR/fuzz_mcp_request" -max_total_time="${ORVO_FUZZ_SECONDS:-60}" tests/mcp/fuzz/corpus
# The audio reader under mutated recordings of every accepted container and under text that names
# other resources (no network allowed); an input taking over 20 s counts as a hang.
"$BUILD_DIR/fuzz_audio_reader" -max_total_time="${ORVO_FUZZ_SECONDS:-60}" -timeout=20 \
  -dict=tests/voice_notes/fuzz/audio.dict tests/voice_notes/fuzz/corpus
