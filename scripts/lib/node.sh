# Source this file (bash). When scripts/setup has put its own Node.js under
# .cache/node (the machine had none new enough), this puts it first on PATH,
# so that node and the npm and npx that run on it find it. Otherwise it
# changes nothing.
lorva_node_bin="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/.cache/node/bin"
if [ -x "$lorva_node_bin/node" ] && [ "${PATH%%:*}" != "$lorva_node_bin" ]; then
  export PATH="$lorva_node_bin:$PATH"
fi
unset lorva_node_bin
