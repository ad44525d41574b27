#!/usr/bin/env bash
# Memory of podrix-service over many sync cycles: one client runs CYCLES cycles (bind check, an
# upload of one new day, the competition rules and both programs' logs of LOG_KIB KiB each) and
# the service's resident memory is read after cycle 20 and after the last. Prints both and their
# ratio; the service's memory should stay flat (ratio at most 1.2).
#
#   tools/bench/service_memory.sh [BIN_DIR] [CYCLES] [LOG_KIB] [LOG_GROWTH_KIB]
#
# LOG_GROWTH_KIB (default 0) makes each cycle's logs that much larger than the last's, as a
# client sending its whole log files does.
#
# BIN_DIR holds podrix-service and podrix-service-load (default: build-bench/bin, else
# build/bin); build them with `cmake --build <dir> --target podrix-service podrix-service-load`.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN=${1:-}
if [ -z "$BIN" ]; then
    if [ -x "$ROOT/build-bench/bin/podrix-service-load" ]; then BIN=$ROOT/build-bench/bin; else BIN=$ROOT/build/bin; fi
fi
CYCLES=${2:-200}
LOG_KIB=${3:-512}
GROWTH_KIB=${4:-0}
for p in podrix-service podrix-service-load; do
    [ -x "$BIN/$p" ] || { echo "service_memory: $BIN/$p missing" >&2; exit 2; }
done

WORK=$(mktemp -d)
SERVICE_PID=
cleanup() {
    [ -n "$SERVICE_PID" ] && kill "$SERVICE_PID" 2>/dev/null && wait "$SERVICE_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
export PODRIX_CONFIG=$WORK/none.conf
DB=$WORK/service.db
"$BIN/podrix-service" --db "$DB" --log "$WORK/admin.log" add-user bench0 13800000000 >/dev/null
"$BIN/podrix-service" --db "$DB" --log "$WORK/admin.log" bind BENCH0 bench0 >/dev/null

"$BIN/podrix-service" --listen 127.0.0.1:0 --db "$DB" --log "$WORK/service.log" >"$WORK/ready" &
SERVICE_PID=$!
for _ in $(seq 100); do grep -q ready "$WORK/ready" 2>/dev/null && break; sleep 0.1; done
DATA_URL=$(sed -n 's/.* data \(.*\)$/\1/p' "$WORK/ready")
[ -n "$DATA_URL" ] || { echo "service_memory: service did not start" >&2; exit 1; }

RESULT=$("$BIN/podrix-service-load" --url "$DATA_URL" --cycles "$CYCLES" --log-kib "$LOG_KIB" \
    --log-growth-kib "$GROWTH_KIB" \
    --pid "$SERVICE_PID" --report-at "20,$CYCLES")
echo "$RESULT"
AT20=$(sed -n 's/^cycle 20 service_rss_kib \([0-9]*\)$/\1/p' <<<"$RESULT")
LAST=$(sed -n "s/^cycle $CYCLES service_rss_kib \([0-9]*\)\$/\1/p" <<<"$RESULT")
[ -n "$AT20" ] && [ -n "$LAST" ] || { echo "service_memory: no figures" >&2; exit 1; }
python3 -c "print('service RSS after 20 cycles %.1f MB, after $CYCLES %.1f MB, ratio %.2f' % ($AT20 / 1024, $LAST / 1024, $LAST / $AT20))"
