#!/usr/bin/env bash
# Reads a full virtual pedometer (35 days, 3000 hours) over a pseudo-terminal at 115200 baud
# emulated and reports bytes, time and the ratio to the raw wire time of those bytes.
# Usage: tools/bench/kivlink_read.sh [build folder]   (used as it is; default build-bench, built)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/tools/bench/bench_build.sh"
bench_build kivlink_read.sh "${1:-}" kivlink_read_bench pedometer-sim

RUNTIME=$(mktemp -d)
SIM=""
cleanup() {
    [ -n "$SIM" ] && kill "$SIM" 2>/dev/null && wait "$SIM" 2>/dev/null
    rm -rf "$RUNTIME"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$RUNTIME
"$(bench_path pedometer-sim)" --days 125 --baud 115200 >"$RUNTIME/ready" &
SIM=$!
for _ in $(seq 100); do
    [ -s "$RUNTIME/ready" ] && break
    sleep 0.1
done
read -r PORT DEVICE <"$RUNTIME/ready" || { echo "kivlink_read: pedometer-sim did not start" >&2; exit 1; }
echo "kivlink_read: virtual pedometer $PORT on $DEVICE, 115200 baud"
KIVLINK_BENCH_PORT=${PORT#COM} "$(bench_path kivlink_read_bench)" --benchmark_counters_tabular=true
