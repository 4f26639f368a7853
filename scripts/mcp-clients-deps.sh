#!/usr/bin/env bash
# Installs the MCP client tools the test suite runs against the local MCP server (the Inspector CLI
# and the conformance suite), as tests/mcp/clients/package-lock.json pins them; again whenever the
# lockfile changed since the last install.
set -euo pipefail
cd "$(dirname "$0")/../tests/mcp/clients"
stamp=node_modules/.orvo-lock-sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
  echo "[mcp-clients] installing npm packages"
  npm ci --no-audit --no-fund --loglevel=error
  echo "$want" > "$stamp"
fi
