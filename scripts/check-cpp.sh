#!/usr/bin/env bash
# Checks the C++ lines a change touches, as the pages' test run checks theirs: their formatting
# (clang-format 14, .clang-format) and clang-tidy's findings on them (clang-tidy 19, .clang-tidy;
# each changed file is read whole). Fails on any finding, and says how to mend the formatting.
#
# "Changed" is what the branch holds against the merge-base with main, uncommitted and untracked
# files included; where HEAD is main itself (CI's clean clone of the submitted main) it is the
# last commit. ORVO_CHECK_BASE names another base; ORVO_CHECK_ALL=1 checks every file.
# clang-tidy reads the build's compile commands (${BUILD_DIR:-build}, after a build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
format=${CLANG_FORMAT:-clang-format-14}
tidy=${CLANG_TIDY:-clang-tidy-19}
jobs=${ORVO_TIDY_JOBS:-$(( ($(nproc) + 1) / 2 ))}

ours=(':(glob)src/**/*.cpp' ':(glob)src/**/*.h' ':(glob)tests/**/*.cpp' ':(glob)tests/**/*.h'
  ':(glob)tools/**/*.cpp' ':(glob)tools/**/*.h' ':(glob)bench/**/*.cpp' ':(glob)bench/**/*.h' ':(glob)app/**/*.cpp')
if [ "${ORVO_CHECK_ALL:-0}" = 1 ]; then
  mapfile -t files < <(git ls-files -- "${ours[@]}")
  base=
  what="every C++ file"
else
  base=${ORVO_CHECK_BASE:-}
  if [ -z "$base" ]; then
    if git rev-parse -q --verify main >/dev/null && [ "$(git merge-base HEAD main)" != "$(git rev-parse HEAD)" ]; then
      base=$(git merge-base HEAD main)
    elif git rev-parse -q --verify HEAD~1 >/dev/null; then
      base=HEAD~1
    else
      base=$(git hash-object -t tree /dev/null)  # a first commit: everything is new
    fi
  fi
  mapfile -t files < <({ git diff --name-only --diff-filter=ACMR "$base" -- "${ours[@]}"
    git ls-files --others --exclude-standard -- "${ours[@]}"; } | sort -u)
  what="the C++ files changed since $(git rev-parse --short "$base")"
fi
if ((${#files[@]} == 0)); then
  echo "[check] no C++ file changed since the base; nothing to check"
  exit 0
fi
echo "[check] formatting and clang-tidy of ${#files[@]} file(s): $what"
rc=0

# Formatting: the changed lines (clang-format-diff), so a file written before the formatter came
# is not refused for the lines nobody touched; once the tree is formatted that is the whole file.
format_diff=${CLANG_FORMAT_DIFF:-clang-format-diff-14}
diff_base=${base:-$(git hash-object -t tree /dev/null)}
untracked=$(git ls-files --others --exclude-standard -- "${ours[@]}")
changed_lines() {  # the diff of the changed files against the base, untracked files as new
  git diff -U0 --no-color "$@" "$diff_base" -- "${files[@]}"
  for f in $untracked; do git diff -U0 --no-color --no-index /dev/null "$f" || true; done
}
formatting=$(changed_lines | "$format_diff" -p1 -binary "$format" -style file 2>&1 || true)
if [ -n "$formatting" ]; then
  rc=1
  echo "[check] changed lines not formatted as .clang-format says (mend with:" \
    "git diff -U0 $diff_base | $format_diff -p1 -i -binary $format):"
  echo "$formatting" | head -200
fi

if [ ! -f "$build/compile_commands.json" ]; then
  echo "[check] $build/compile_commands.json is missing: build first (scripts/build.sh)" >&2
  exit 1
fi
# The build compiles a folder's files in unity units; clang-tidy reads each file alone. Findings
# count on the changed lines only (white space aside, so a formatting commit raises none), each
# file read whole.
python3 scripts/cpp-compile-db.py "$build" "$build/tidy"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! changed_lines -w | python3 "${CLANG_TIDY_DIFF:-/usr/bin/clang-tidy-diff-19.py}" -p1 -quiet -j "$jobs" \
  -clang-tidy-binary "$tidy" -path "$build/tidy" -extra-arg=-Wno-unknown-warning-option -extra-arg=-Wno-error \
  -iregex '.*\.(cpp|h)' >"$log" 2>&1; then
  rc=1
fi
# clang-tidy prints a count of the warnings it suppressed; only findings matter.
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^Error while processing|^No relevant changes found\.|^Running clang-tidy|^$' "$log" || true
if ((rc == 0)); then echo "[check] formatting and clang-tidy: no finding"; else echo "[check] findings above"; fi
exit $rc
