#!/usr/bin/env bash
# Installs the front end's npm packages as the lockfile pins them, again whenever the lockfile
# changed since the last install (the stamp keeps the lockfile's hash).
set -euo pipefail
cd "$(dirname "$0")/../frontend"
[ -f package-lock.json ] || exit 0
stamp=node_modules/.orvo-lock-sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
  echo "[frontend] installing npm packages"
  npm ci --no-audit --no-fund --loglevel=error
  echo "$want" > "$stamp"
fi
