#!/usr/bin/env bash
# Speed and memory of the server operations over SOAP, against a sink service on loopback:
#  - BM_DataUploadRoundTrip: one DataUpload of 35 days and 3000 hour records (time per call,
#    request body bytes);
#  - BM_LogUploadPeakMemory: a log upload of two full 60 MiB log files (peak resident memory the
#    upload adds, and its ratio to the 120 MiB of log data; the goal is at most 6).
#
#   tools/bench/soap_upload.sh [BUILD_DIR] [benchmark options...]
#
# A BUILD_DIR given is used as it is (it must hold podrix_message_bench); without one, build-bench
# is configured (no sanitizers, benchmarks on) and the benchmark built there. The log
# upload writes 120 MiB of logs and as much again of cumulative log into a temporary folder.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
HANDED=
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then HANDED=$1; shift; fi
source "$ROOT/tools/bench/bench_build.sh"
bench_build soap_upload.sh "$HANDED" podrix_message_bench
exec "$(bench_path podrix_message_bench)" "$@"
