#!/usr/bin/env bash
# The demo: runs the read-check-upload cycle with what the build has produced so far.
set -uo pipefail
BIN=${1:?bin folder}
have() { [ -x "$BIN/$1" ]; }

missing=()
for p in podrix-service pedometer-sim podrixCOM podrix; do have "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
    echo "demo: the full cycle needs podrix-service, pedometer-sim, podrixCOM and podrix;"
    echo "demo: not built yet: ${missing[*]}. Nothing was uploaded."
    echo "demo: what exists now is exercised by the test suite (./dev test)."
    exit 0
fi
exec "$(dirname "$0")/demo-cycle.sh" "$BIN"
