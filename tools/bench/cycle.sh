#!/usr/bin/env bash
# Speed and footprint of the reading cycle, with the real programs in private folders:
#  1. the time from plugging a full pedometer (35 days, 3000 hours, 115200 baud emulated) to the
#     outcome `podrix --headless` prints, over several runs, next to the wire time of the
#     reading and the waits the programs must make;
#  2. the idle resident memory, CPU time and context switches (wake-ups) of podrixCOM and
#     `podrix --headless` over a minute with nothing plugged, beside a bare QtCore program that
#     only listens on one local socket.
#
#   tools/bench/cycle.sh [BUILD or BIN folder] [--runs N] [--idle-seconds S]
#
# A folder given is used as it is and must hold the four programs (in it or its bin/); without
# one, build-bench is configured (Release, no sanitizers) and the programs are built there.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN=
RUNS=3
IDLE=60
while [ $# -gt 0 ]; do
    case $1 in
        --runs) RUNS=$2; shift 2 ;;
        --idle-seconds) IDLE=$2; shift 2 ;;
        *) BIN=$1; shift ;;
    esac
done
BENCH_NAME=cycle source "$ROOT/tools/bench/bench_lib.sh"

# ---------------------------------------------------------------------------------------------
echo "== cycle: full pedometer (35 days, 3000 hours) at 115200 baud, $RUNS runs"
TIMES=()
RATIOS=()
for run in $(seq "$RUNS"); do
    DIR=$WORK/cycle$run
    private_folders "$DIR"
    "$BIN/podrix-service" --listen 127.0.0.1:0 --db "$DIR/service.db" >"$DIR/service.out" 2>&1 &
    PIDS+=($!)
    wait_line "$DIR/service.out" "podrix-service ready" 10 || { cat "$DIR/service.out"; exit 1; }
    export PODRIX_LOOKUP_URL=$(sed -n 's/.*lookup \([^ ]*\).*/\1/p' "$DIR/service.out" | head -n1)
    SERIAL=0541000099$run$run
    "$BIN/podrix-service" --db "$DIR/service.db" add-user bench 1380013800$run >/dev/null
    "$BIN/podrix-service" --db "$DIR/service.db" bind "$SERIAL" bench >/dev/null
    "$BIN/podrixCOM" --no-start-podrix >"$DIR/podrixCOM.out" 2>&1 &
    PIDS+=($!)
    wait_reader || { echo "podrixCOM did not start"; exit 1; }
    "$BIN/podrix" --headless --once --timeout 120 >"$DIR/podrix.out" 2>&1 &
    PODRIX_PID=$!
    PIDS+=("$PODRIX_PID")
    wait_line "$DIR/podrix.out" "animation" 10 || { cat "$DIR/podrix.out"; exit 1; }
    sleep 1  # both programs settled: the plug is the only thing that happens
    START=$(ms_now)
    # 125 days of history: the pedometer keeps its newest 35 days and 3000 hours.
    "$BIN/pedometer-sim" --model QS541 --serial "$SERIAL" --days 125 --seed $run \
        >"$DIR/pedometer.out" 2>&1 &
    SIM_PID=$!
    PIDS+=("$SIM_PID")
    wait "$PODRIX_PID"
    STATUS=$?
    END=$(ms_now)
    # What went over the emulated line: the pedometer's answers (its only writes besides the
    # ready line) set the pace; the host's requests travel the other way at the same time.
    SENT=$(awk '/^wchar/ {print $2}' "/proc/$SIM_PID/io")
    SENT=$((SENT - $(wc -c <"$DIR/pedometer.out")))
    WIRE=$((SENT * 10 * 1000 / 115200))
    # Waits the reader must make: 100 ms before and 1000 ms after writing the server's settings
    # to the pedometer (only when the server holds settings for the user).
    LOG=$(iconv -f GBK -t UTF-8 "$DIR/data/Podrix/podrixCOM.Newlog.0" 2>/dev/null)
    WAITS=$(($(grep -c "计步器设置信息成功" <<<"$LOG") * 1100))
    READS=$(grep -c "GetDataNew COM[0-9]* kind [01]:" <<<"$LOG")
    OUTCOME=$(grep -m1 "cycle finished" "$DIR/podrix.out")
    printf '  run %d: %5d ms  (wire %d ms for %d bytes in %d record reads, waits %d ms: ratio %s)  exit %d  %s\n' \
        "$run" $((END - START)) "$WIRE" "$SENT" "$READS" "$WAITS" \
        "$(awk "BEGIN{printf \"%.2f\", ($END-$START)/($WIRE+$WAITS)}")" "$STATUS" "$OUTCOME"
    TIMES+=($((END - START)))
    RATIOS+=("$(awk "BEGIN{printf \"%.3f\", ($END-$START)/($WIRE+$WAITS)}")")
    stop_all
done
SORTED=($(printf '%s\n' "${TIMES[@]}" | sort -n))
SORTED_RATIOS=($(printf '%s\n' "${RATIOS[@]}" | sort -n))
echo "  median ${SORTED[$((${#SORTED[@]} / 2))]} ms from plugging in to the outcome;" \
     "median ratio to wire time plus required waits ${SORTED_RATIOS[$((${#SORTED_RATIOS[@]} / 2))]}"

# ---------------------------------------------------------------------------------------------
echo "== idle for ${IDLE}s with nothing plugged"
BARE_SRC=$WORK/bare_listener.cpp
cat >"$BARE_SRC" <<'EOF'
// A bare QtCore program that only listens on one local socket: the yardstick for idle cost.
#include <QCoreApplication>
#include <QLocalServer>
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLocalServer server;
    QLocalServer::removeServer(argv[1]);
    if (!server.listen(argv[1])) return 1;
    return app.exec();
}
EOF
BARE=$WORK/bare_listener
if ! c++ -O2 -fPIC -std=c++17 "$BARE_SRC" -o "$BARE" $(pkg-config --cflags --libs Qt6Core Qt6Network) 2>"$WORK/bare.log"; then
    echo "  could not build the bare program:"; cat "$WORK/bare.log"; exit 1
fi

DIR=$WORK/idle
private_folders "$DIR"
"$BIN/podrix-service" --listen 127.0.0.1:0 --db "$DIR/service.db" >"$DIR/service.out" 2>&1 &
PIDS+=($!)
wait_line "$DIR/service.out" "podrix-service ready" 10
export PODRIX_LOOKUP_URL=$(sed -n 's/.*lookup \([^ ]*\).*/\1/p' "$DIR/service.out" | head -n1)
"$BIN/podrixCOM" --no-start-podrix >"$DIR/podrixCOM.out" 2>&1 &
COM_PID=$!
PIDS+=("$COM_PID")
wait_reader || { echo "podrixCOM did not start"; exit 1; }
"$BIN/podrix" --headless >"$DIR/podrix.out" 2>&1 &
MAIN_PID=$!
PIDS+=("$MAIN_PID")
"$BARE" "$DIR/run/bare.sock" &
BARE_PID=$!
PIDS+=("$BARE_PID")
sleep 3

TICKS=$(getconf CLK_TCK)
sample() {  # PID -> "rss_kb cpu_ticks context_switches"
    local pid=$1 rss cpu cs=0 t
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
    cpu=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    for t in /proc/"$pid"/task/*/status; do
        cs=$((cs + $(awk '/ctxt_switches/ {s += $2} END {print s}' "$t")))
    done
    echo "$rss $cpu $cs"
}
measure() {  # TITLE: samples the three programs over $IDLE seconds
    declare -A before
    local name n pid cpu0 cs0 rss cpu1 cs1 threads
    for name in podrixCOM:$COM_PID podrix:$MAIN_PID bare:$BARE_PID; do
        before[${name%%:*}]=$(sample "${name##*:}")
    done
    sleep "$IDLE"
    echo "  $1"
    printf '    %-12s %10s %10s %12s %10s\n' program "RSS (KB)" "CPU (ms)" "wake-ups" threads
    for name in podrixCOM:$COM_PID podrix:$MAIN_PID bare:$BARE_PID; do
        n=${name%%:*} pid=${name##*:}
        read -r _ cpu0 cs0 <<<"${before[$n]}"
        read -r rss cpu1 cs1 <<<"$(sample "$pid")"
        threads=$(ls "/proc/$pid/task" | wc -l)
        printf '    %-12s %10s %10s %12s %10s\n' "$n" "$rss" $(((cpu1 - cpu0) * 1000 / TICKS)) \
            $((cs1 - cs0)) "$threads"
    done
}
measure "since start, nothing plugged yet"

# The same after one cycle: a bound pedometer read and uploaded, then pulled out.
"$BIN/podrix-service" --db "$DIR/service.db" add-user idle 13800138999 >/dev/null
"$BIN/podrix-service" --db "$DIR/service.db" bind 054100007777 idle >/dev/null
"$BIN/pedometer-sim" --model QS541 --serial 054100007777 --days 7 --no-throttle >/dev/null 2>&1 &
SIM_PID=$!
wait_line "$DIR/podrix.out" "cycle finished" 60 && grep -m1 "cycle finished" "$DIR/podrix.out" | sed 's/^/  /'
kill -TERM "$SIM_PID"; wait "$SIM_PID" 2>/dev/null
sleep 3
measure "after one cycle, the pedometer pulled out again"
