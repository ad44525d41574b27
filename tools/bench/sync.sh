#!/usr/bin/env bash
# Everyday syncs of one pedometer with the real programs, measured side by side in one run:
#  1. first sync of a full pedometer (125 days in the simulator: 35 days and 3000 hours kept,
#     115200 baud emulated): the time from plugging it in to the outcome `podrix --headless`
#     prints, against the wire time of its records read once plus the waits the programs must
#     make;
#  2. the same pedometer plugged in again with nothing new: its time against the first sync's;
#  3. plugged in again one day later (the simulator's state file and --advance-clock 1d): the
#     bytes read from the pedometer against that day's records plus the fixed cost of a sync
#     (what the pedometer sent in 2, where no record was new).
#
# With --log-mib M both programs' logs hold M MiB of older lines before the programs start, as
# after months of use, and another pedometer is plugged in once before the
# measured plugs (so that those lines were sent once already, as they would have been on the
# days they were written); podrix's peak memory is counted from after that plug.
#
#   tools/bench/sync.sh [BUILD or BIN folder] [--runs N] [--log-mib M]
#
# A folder given is used as it is and must hold the four programs (in it or its bin/); without
# one, build-bench is configured (Release, no sanitizers) and the programs are built there.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BIN=
RUNS=3
LOG_MIB=0
while [ $# -gt 0 ]; do
    case $1 in
        --runs) RUNS=$2; shift 2 ;;
        --log-mib) LOG_MIB=$2; shift 2 ;;
        *) BIN=$1; shift ;;
    esac
done
BENCH_NAME=sync source "$ROOT/tools/bench/bench_lib.sh"

# One plug: starts the pedometer with ARGS, waits for the next outcome, records the time from
# its ready line (the moment it is registered, that is plugged in: the simulator's own start-up,
# generating or loading its history, is not the programs' time) to the outcome, the bytes the
# pedometer sent and the record reads of the reader's log, then pulls it out (which saves its
# state file). Sets T (ms), STARTUP (ms), SENT (bytes), READS, RECORDS, OUTCOME.
plug() {  # RUN_DIR ARGS...
    local dir=$1; shift
    local before launched start sim status log out ready
    before=$(grep -c "cycle finished" "$dir/podrix.out")
    log=$(iconv -f GBK -t UTF-8 "$dir/data/Podrix/podrixCOM.Newlog.0" 2>/dev/null | grep -c "GetDataNew COM[0-9]* kind [01]:")
    rm -f "$dir/pedometer.fifo"
    mkfifo "$dir/pedometer.fifo"
    launched=$(ms_now)
    "$BIN/pedometer-sim" "$@" >"$dir/pedometer.fifo" 2>"$dir/pedometer.err" &
    sim=$!
    exec {out}<"$dir/pedometer.fifo"
    if ! read -r -t 30 ready <&"$out"; then
        echo "  pedometer-sim did not start"; cat "$dir/pedometer.err"; exit 1
    fi
    start=$(ms_now)
    STARTUP=$((start - launched))
    if ! wait_count "$dir/podrix.out" "cycle finished" "$before" 120; then
        echo "  no outcome within 120 s"; cat "$dir/podrix.out"; kill -TERM "$sim"; exit 1
    fi
    T=$(($(ms_now) - start))
    # Its only writes besides the ready line are its answers on the emulated line.
    SENT=$(awk '/^wchar/ {print $2}' "/proc/$sim/io")
    SENT=$((SENT - ${#ready} - 1))
    kill -TERM "$sim"
    wait "$sim"
    status=$?
    exec {out}<&-
    [ "$status" -eq 0 ] || { echo "  pedometer-sim ended with $status"; cat "$dir/pedometer.err"; exit 1; }
    local reads
    reads=$(iconv -f GBK -t UTF-8 "$dir/data/Podrix/podrixCOM.Newlog.0" 2>/dev/null |
        grep "GetDataNew COM[0-9]* kind [01]:" | tail -n +$((log + 1)))
    READS=$(grep -c . <<<"$reads")
    RECORDS=$(sed -n 's/.*: \([0-9]*\) records.*/\1/p' <<<"$reads" | awk '{s += $1} END {print s + 0}')
    OUTCOME=$(grep "cycle finished" "$dir/podrix.out" | tail -n 1)
    # podrix notices the pull-out and clears the reading's files before the next plug.
    sleep 1
}

service_sockets() { find "/proc/$SERVICE_PID/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null | sort; }

# M MiB of log lines in the logger's own layout.
write_log() {  # FILE MIB
    python3 - "$1" "$2" <<'PY'
import sys
path, mib = sys.argv[1], int(sys.argv[2])
line = b"2026-01-01 08:00:00: [Info]\tan older line of the log, written before the bench <&> %08d\r\n"
with open(path, "ab") as f:
    n, size = 0, 0
    while size < mib * 1048576:
        chunk = b"".join(line % (n + i) for i in range(1000))
        f.write(chunk)
        n += 1000
        size += len(chunk)
PY
}

echo "== sync: one QS541 with 125 days at 115200 baud, plugged in three times, $RUNS runs, $LOG_MIB MiB of older log"
R1=() R2=() R3=() T1S=() T2S=() B3S=() HWM=()
for run in $(seq "$RUNS"); do
    DIR=$WORK/run$run
    private_folders "$DIR"
    "$BIN/podrix-service" --listen 127.0.0.1:0 --db "$DIR/service.db" >"$DIR/service.out" 2>&1 &
    SERVICE_PID=$!
    PIDS+=($!)
    wait_line "$DIR/service.out" "podrix-service ready" 10 || { cat "$DIR/service.out"; exit 1; }
    export PODRIX_LOOKUP_URL=$(sed -n 's/.*lookup \([^ ]*\).*/\1/p' "$DIR/service.out" | head -n1)
    SERIAL=0541000088$run$run
    "$BIN/podrix-service" --db "$DIR/service.db" add-user sync 1390013900$run >/dev/null
    "$BIN/podrix-service" --db "$DIR/service.db" bind "$SERIAL" sync >/dev/null
    if [ "$LOG_MIB" -gt 0 ]; then
        mkdir -p "$DIR/data/Podrix"
        write_log "$DIR/data/Podrix/podrix.NewLog.0" "$LOG_MIB"
        write_log "$DIR/data/Podrix/podrixCOM.Newlog.0" "$LOG_MIB"
        # Another user's: an account holds one pedometer.
        "$BIN/podrix-service" --db "$DIR/service.db" add-user earlier 1390013800$run >/dev/null
        "$BIN/podrix-service" --db "$DIR/service.db" bind "0541000077$run$run" earlier >/dev/null
    fi
    "$BIN/podrixCOM" --no-start-podrix >"$DIR/podrixCOM.out" 2>&1 &
    PIDS+=($!)
    wait_reader || { echo "podrixCOM did not start"; exit 1; }
    "$BIN/podrix" --headless >"$DIR/podrix.out" 2>&1 &
    PODRIX_PID=$!
    PIDS+=($!)
    wait_line "$DIR/podrix.out" "animation" 10 || { cat "$DIR/podrix.out"; exit 1; }
    sleep 1  # both programs settled: the plug is the only thing that happens
    STATE=$DIR/pedometer.state
    COMMON=(--model QS541 --serial "$SERIAL" --seed "$run" --state-file "$STATE")
    if [ "$LOG_MIB" -gt 0 ]; then
        plug "$DIR" --model QS541 --serial "0541000077$run$run" --seed 9 --days 2
        printf '  run %d, earlier pedometer: %5d ms (sends the older log once), podrix then at %d kB  %s\n' \
            "$run" "$T" "$(awk '/^VmRSS/ {print $2}' "/proc/$PODRIX_PID/status")" "$OUTCOME"
    fi
    # podrix's peak resident memory from here on, sampled every 20 ms.
    ( peak=0; while [ -r "/proc/$PODRIX_PID/status" ]; do
        r=$(awk '/^VmRSS/ {print $2}' "/proc/$PODRIX_PID/status" 2>/dev/null)
        [ -n "$r" ] && [ "$r" -gt "$peak" ] && { peak=$r; echo "$peak" >"$DIR/podrix.peak"; }
        sleep 0.02
      done ) &
    SAMPLER=$!

    service_sockets >"$DIR/sockets0"
    plug "$DIR" "${COMMON[@]}" --days 125
    T1=$T SENT1=$SENT
    # The service keeps an idle connection 15 s: every one this plug made is still open.
    CONNECTIONS=$(service_sockets | comm -13 "$DIR/sockets0" - | wc -l)
    # Waits the reader must make: 100 ms before and 1000 ms after writing the server's settings
    # to the pedometer (only when the service holds settings for the user).
    LOG=$(iconv -f GBK -t UTF-8 "$DIR/data/Podrix/podrixCOM.Newlog.0" 2>/dev/null)
    WAITS=$(($(grep -c "计步器设置信息成功" <<<"$LOG") * 1100))
    # The yardstick: the pedometer's records read once, as the protocol packs them (a BLOCK
    # frame per 53 days or 126 hours, 19 bytes a day, 8 an hour and 11 for a block's first, an
    # end frame per kind), from the records its state file holds.
    NDAYS=$(grep -c '^day ' "$STATE")
    NHOURS=$(grep -c '^hour ' "$STATE")
    ONCE=$(((NDAYS + 52) / 53 * 14 + 19 * NDAYS + (NHOURS + 125) / 126 * 17 + 8 * NHOURS + 2 * 15))
    WIRE1=$((ONCE * 10 * 1000 / 115200))
    printf '  run %d, first sync: %d TCP connections to the service (podrix and podrixCOM together)\n' "$run" "$CONNECTIONS"
    printf '  run %d, first sync:      %5d ms, %6d bytes read in %d record reads of %d records; its %d records read once are %d bytes (wire %d ms), waits %d ms: ratio %s  (simulator start-up %d ms, not counted)  %s\n' \
        "$run" "$T1" "$SENT1" "$READS" "$RECORDS" $((NDAYS + NHOURS)) "$ONCE" "$WIRE1" "$WAITS" "$(ratio "$T1" $((WIRE1 + WAITS)))" "$STARTUP" "$OUTCOME"
    R1+=("$(ratio "$T1" $((WIRE1 + WAITS)))")
    T1S+=("$T1")

    plug "$DIR" "${COMMON[@]}"
    T2=$T SENT2=$SENT
    printf '  run %d, nothing new:     %5d ms, %6d bytes read in %d record reads of %d records: %s of the first sync  %s\n' \
        "$run" "$T2" "$SENT2" "$READS" "$RECORDS" "$(ratio "$T2" "$T1")" "$OUTCOME"
    R2+=("$(ratio "$T2" "$T1")")
    T2S+=("$T2")

    plug "$DIR" "${COMMON[@]}" --advance-clock 1d
    SENT3=$SENT
    # That day's records as the protocol packs them: one day (19 bytes) and 24 hours (8 bytes
    # each, 11 for the first of a block). Hours closed while the pedometer was out add to it.
    DAY_BYTES=$((19 + 11 + 23 * 8))
    printf '  run %d, one day later:   %5d ms, %6d bytes read in %d record reads of %d records; the day'"'"'s records %d + fixed cost %d bytes: ratio %s  %s\n' \
        "$run" "$T" "$SENT3" "$READS" "$RECORDS" "$DAY_BYTES" "$SENT2" "$(ratio "$SENT3" $((DAY_BYTES + SENT2)))" "$OUTCOME"
    R3+=("$(ratio "$SENT3" $((DAY_BYTES + SENT2)))")
    B3S+=("$SENT3")
    kill "$SAMPLER" 2>/dev/null; wait "$SAMPLER" 2>/dev/null
    HWM+=("$(cat "$DIR/podrix.peak")")
    printf '  run %d, podrix peak memory over the three plugs: %d kB; log text each of their uploads sent (podrix, podrixCOM): %s bytes\n' \
        "$run" "${HWM[-1]}" "$(grep -a "logData length" "$DIR/data/Podrix/podrix.NewLog.0" | tail -n 6 | sed 's/.*length \([0-9]*\).*/\1/' | tr '\n' ' ')"
    stop_all
done
echo "  median: first sync $(median "${T1S[@]}") ms, ratio to the wire time of its records read once plus waits $(median "${R1[@]}") (goal 1.15 at most)"
echo "          nothing new $(median "${T2S[@]}") ms, $(median "${R2[@]}") of the first sync (goal 0.2 at most)"
echo "          one day later $(median "${B3S[@]}") bytes, ratio to the day's records plus the fixed cost $(median "${R3[@]}") (goal 1.5 at most)"
echo "          podrix peak memory $(median "${HWM[@]}") kB"
