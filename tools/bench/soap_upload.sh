#!/usr/bin/env bash
# Speed and memory of the server operations over SOAP, against a sink service on loopback:
#  - BM_DataUploadRoundTrip: one DataUpload of 35 days and 3000 hour records (time per call,
#    request body bytes);
#  - BM_LogUploadPeakMemory: a log upload of two full 60 MiB log files (peak resident memory the
#    upload adds, and its ratio to the 120 MiB of log data; the goal is at most 6).
#
#   tools/bench/soap_upload.sh [BUILD_DIR] [benchmark options...]
#
# BUILD_DIR defaults to build-bench (configured without sanitizers, benchmarks on). The log
# upload writes 120 MiB of logs and as much again of cumulative log into a temporary folder.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
DIR=${1:-$ROOT/build-bench}
[ $# -gt 0 ] && shift
cmake -S "$ROOT" -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPODRIX_BUILD_BENCH=ON \
    -DPODRIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$DIR" --target podrix_message_bench -j2
exec "$DIR/bench/podrix_message_bench" "$@"
