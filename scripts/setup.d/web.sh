#!/usr/bin/env bash
# Installs the web interface's npm packages from the committed lock file.
# Install scripts stay off: none is needed, and one that downloads would fail
# here. Skipped when node_modules already matches the lock file.
set -euo pipefail
. "$(dirname "$0")/../lib/node.sh"
cd "$(dirname "$0")/../../apps/desktop/web"
stamp=node_modules/.lorva-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
echo "$want" >"$stamp"
