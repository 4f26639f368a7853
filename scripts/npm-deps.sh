#!/usr/bin/env bash
# Installs the npm packages of one folder of the checkout as its package-lock.json pins them, again
# whenever the lockfile changed since the last install (the stamp keeps the lockfile's hash).
#   npm-deps.sh frontend                   the pages' build tools and test driver
#   npm-deps.sh tests/mcp/clients          the MCP client tools the suite runs against the server
#   npm-deps.sh tests/fixtures/tokenizers  the reference tokenizer the tokenizer test compares with
set -euo pipefail
cd "$(dirname "$0")/../$1"
[ -f package-lock.json ] || exit 0
stamp=node_modules/.orvo-lock-sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
  echo "[setup] installing the npm packages of $1"
  npm ci --no-audit --no-fund --loglevel=error
  echo "$want" > "$stamp"
fi
