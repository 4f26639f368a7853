#!/usr/bin/env bash
# Installs the reference tokenizer the tokenizer test compares against, as
# tests/fixtures/tokenizers/package-lock.json pins it; again whenever the lockfile changed.
set -euo pipefail
cd "$(dirname "$0")/../tests/fixtures/tokenizers"
stamp=node_modules/.orvo-lock-sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
  echo "[setup] installing the reference tokenizer"
  npm ci --no-audit --no-fund --loglevel=error
  echo "$want" > "$stamp"
fi
