#!/usr/bin/env bash
# Runs one bench script of tools/bench/ by name, or all of them in turn.
#   tools/bench.sh [kivlink_read|service_upload|service_memory|soap_upload|cycle|sync|window_idle] [script arguments...]
set -euo pipefail
DIR=$(cd "$(dirname "$0")/bench" && pwd)
if [ $# -gt 0 ]; then
    name=$1; shift
    [ -x "$DIR/$name.sh" ] || { echo "bench: no script $name; have: $(cd "$DIR" && ls *.sh | sed 's/\.sh$//' | tr '\n' ' ')" >&2; exit 2; }
    exec "$DIR/$name.sh" "$@"
fi
for s in "$DIR"/*.sh; do
    [ -x "$s" ] || continue  # the sourced helpers
    echo "== $(basename "$s" .sh)"
    "$s"
done
