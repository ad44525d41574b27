#!/usr/bin/env bash
# The history's speed: keeping a full pedometer's reading (35 days, 3,000 hours) and opening the
# window on two years (730 days, 17,520 hours), set against the sqlite3 tool reading the same
# rows from the same files (its start included: the bare cost of getting the rows).
#   tools/bench/history.sh [BUILD FOLDER]   (default build-bench, made with the benchmarks on)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build-bench}
if [ ! -x "$BUILD/bench/podrix_history_bench" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPODRIX_BUILD_BENCH=ON \
        -DPODRIX_BUILD_TESTS=OFF >/dev/null
    cmake --build "$BUILD" --target podrix_history_bench >/dev/null
fi
command -v sqlite3 >/dev/null || { echo "history.sh: the sqlite3 tool is missing (apt-get install sqlite3)" >&2; exit 2; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/podrix-history-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export QT_QPA_PLATFORM=offscreen
PODRIX_HISTORY_BENCH_DIR=$WORK "$BUILD/bench/podrix_history_bench" --benchmark_min_time=0.5 \
    --benchmark_format=console | tee "$WORK/bench.txt"

# Median of 21 runs of the sqlite3 tool, in milliseconds.
cli_ms() {
    local i t0 t1 times=()
    for i in $(seq 21); do
        t0=$(date +%s%N)
        sqlite3 "$@" >/dev/null
        t1=$(date +%s%N)
        times+=($(( (t1 - t0) / 1000 )))
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n 11p | awk '{printf "%.2f", $1 / 1000}'
}
full=$(cli_ms "$WORK/full.sqlite" "SELECT * FROM days; SELECT * FROM hours;")
window=$(cli_ms "$WORK/two-years.sqlite" \
    "SELECT * FROM devices; SELECT * FROM days WHERE day BETWEEN '20261110' AND '20261214';
     SELECT * FROM hours WHERE hour BETWEEN '2026121400' AND '2026121423';")
ms() { awk -v n="$1" '$1 ~ n"/" || $1 == n {print $2; exit}' "$WORK/bench.txt"; }
echo
echo "sqlite3 tool reading the full reading's 3,035 rows:   $full ms"
echo "sqlite3 tool reading the window's rows of two years:  $window ms"
keep=$(ms BM_KeepFullReadingAgain); open=$(ms BM_OpenWindowOnTwoYears); rows=$(ms BM_WindowRowsOnTwoYears)
awk -v k="$keep" -v f="$full" -v o="$open" -v w="$window" -v r="$rows" 'BEGIN {
    printf "keeping a full reading: %.1f ms = %.1f x the sqlite3 tool reading it\n", k, k / f
    printf "the window'"'"'s rows: %.2f ms = %.2f x the sqlite3 tool; the whole window: %.1f ms = %.1f x\n", r, r / w, o, o / w }'
