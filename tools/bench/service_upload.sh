#!/usr/bin/env bash
# Upload load on podrix-service: CLIENTS concurrent clients each upload a full pedometer
# (3000 hour records, one per hour, under their 125 days; new records every round) for SECONDS
# seconds over loopback.
# Prints uploads per second, latency percentiles, and checks that the service stored exactly
# the records that were sent.
#
#   tools/bench/service_upload.sh [BIN_DIR] [SECONDS] [CLIENTS]
#
# BIN_DIR holds podrix-service and podrix-service-load (default: build-bench/bin, else
# build/bin); build them with `cmake --build <dir> --target podrix-service podrix-service-load`.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN=${1:-}
if [ -z "$BIN" ]; then
    if [ -x "$ROOT/build-bench/bin/podrix-service-load" ]; then BIN=$ROOT/build-bench/bin; else BIN=$ROOT/build/bin; fi
fi
SECONDS_RUN=${2:-30}
CLIENTS=${3:-8}
for p in podrix-service podrix-service-load; do
    [ -x "$BIN/$p" ] || { echo "service_upload: $BIN/$p missing" >&2; exit 2; }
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
admin() { "$BIN/podrix-service" --db "$DB" --log "$WORK/admin.log" "$@" >/dev/null; }
for ((i = 0; i < CLIENTS; i++)); do
    admin add-user "bench$i" "1380000$(printf %04d "$i")"
    admin bind "BENCH$i" "bench$i"
done

"$BIN/podrix-service" --listen 127.0.0.1:0 --db "$DB" --log "$WORK/service.log" >"$WORK/ready" &
SERVICE_PID=$!
for _ in $(seq 100); do grep -q ready "$WORK/ready" 2>/dev/null && break; sleep 0.1; done
DATA_URL=$(sed -n 's/.* data \(.*\)$/\1/p' "$WORK/ready")
[ -n "$DATA_URL" ] || { echo "service_upload: service did not start" >&2; exit 1; }

RESULT=$("$BIN/podrix-service-load" --url "$DATA_URL" --clients "$CLIENTS" --seconds "$SECONDS_RUN")
echo "$RESULT"
kill "$SERVICE_PID"; wait "$SERVICE_PID" || true; SERVICE_PID=

DAYS_SENT=$(sed -n 's/.*days_sent \([0-9]*\).*/\1/p' <<<"$RESULT")
HOURS_SENT=$(sed -n 's/.*hours_sent \([0-9]*\).*/\1/p' <<<"$RESULT")
DAYS=0; HOURS=0
for ((i = 0; i < CLIENTS; i++)); do
    read -r d h < <("$BIN/podrix-service" --db "$DB" --log "$WORK/admin.log" dump "BENCH$i" |
        python3 -c 'import json,sys; j=json.load(sys.stdin); print(j["dayCount"], j["hourCount"])')
    DAYS=$((DAYS + d)); HOURS=$((HOURS + h))
done
echo "stored days $DAYS of $DAYS_SENT, hours $HOURS of $HOURS_SENT"
[ "$DAYS" -eq "$DAYS_SENT" ] && [ "$HOURS" -eq "$HOURS_SENT" ] || { echo "service_upload: records lost" >&2; exit 1; }
