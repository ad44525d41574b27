#!/usr/bin/env bash
# The demo's cycle, on a fresh machine and in folders of its own: the reference service on
# loopback with a fresh database and a demo user, the reader program, the main program (its
# window when there is a display, else headless), a virtual QS541 with
# weeks of data bound to the demo user; then a summary read back from the service. Everything it
# started is stopped again at the end.
set -uo pipefail
BIN=$(cd "${1:?bin folder}" && pwd)

SERIAL=054100002024
USER_NAME=demo
MOBILE=13800138000
DAYS=28
CYCLE_SECONDS=${PODRIX_DEMO_TIMEOUT:-180}
KEEP_FOLDERS=${PODRIX_DEMO_KEEP:-}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/podrix-demo.XXXXXX")
PIDS=()
TAIL_PID=

say() { printf 'demo: %s\n' "$*"; }

# Programs started on the script's behalf (podrix starts a reader itself when it finds none):
# found among this user's processes by their runtime folder, ended by id.
stop_strays() {
    local pid
    for pid in $(pgrep -u "$(id -u)" -x podrixCOM) $(pgrep -u "$(id -u)" -x podrix); do
        if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-/nonexistent}"; then
            kill -TERM "$pid" 2>/dev/null
        fi
    done
}

stop_all() {
    [ -n "$TAIL_PID" ] && kill "$TAIL_PID" 2>/dev/null
    local i
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
        kill -TERM "${PIDS[i]}" 2>/dev/null
    done
    for pid in "${PIDS[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    PIDS=()
    stop_strays
}
KEEP=1  # the folders stay for a look unless the cycle went well
finish() {
    stop_all
    if [ "$KEEP" = 1 ] || [ -n "$KEEP_FOLDERS" ]; then say "logs and data are in $WORK"; else rm -rf "$WORK"; fi
}
trap finish EXIT

# wait_line FILE TEXT SECONDS: waits until FILE holds a line with TEXT.
wait_line() {
    local file=$1 text=$2 limit=$(($3 * 10))
    for ((n = 0; n < limit; n++)); do
        grep -qF -- "$text" "$file" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# Private folders, so the demo never touches the user's own data, settings or programs.
export HOME=$WORK/home XDG_DATA_HOME=$WORK/data XDG_CONFIG_HOME=$WORK/config
export XDG_RUNTIME_DIR=$WORK/run
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
for v in $(env | sed -n 's/^\(PODRIX_[A-Z0-9_]*\)=.*/\1/p'); do
    case $v in PODRIX_DEMO_TIMEOUT | PODRIX_DEMO_KEEP | PODRIX_DEMO_SCREENSHOT) ;; *) unset "$v" ;; esac
done

say "starting podrix-service on loopback with a fresh database"
"$BIN/podrix-service" --listen 127.0.0.1:0 --db "$WORK/service.db" >"$WORK/service.out" 2>&1 &
PIDS+=($!)
if ! wait_line "$WORK/service.out" "podrix-service ready" 10; then
    say "the service did not start:"; cat "$WORK/service.out"; exit 1
fi
LOOKUP=$(sed -n 's/.*lookup \([^ ]*\).*/\1/p' "$WORK/service.out" | head -n1)
export PODRIX_LOOKUP_URL=$LOOKUP
say "service: $LOOKUP"

admin() { "$BIN/podrix-service" --db "$WORK/service.db" "$@"; }
admin add-user "$USER_NAME" "$MOBILE" >/dev/null || { say "could not add the demo user"; exit 1; }
admin bind "$SERIAL" "$USER_NAME" >/dev/null || { say "could not bind the demo pedometer"; exit 1; }
say "demo user '$USER_NAME' owns pedometer $SERIAL"

say "starting podrixCOM (the reader program)"
"$BIN/podrixCOM" --no-start-podrix >"$WORK/podrixCOM.out" 2>&1 &
PIDS+=($!)
# podrix starts a reader of its own when it finds none: wait for this one's window.
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/podrix/podrixCOM.sock" ] && break; sleep 0.1; done

PODRIX_ARGS=(--once --timeout "$CYCLE_SECONDS")
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    PODRIX_ARGS=(--headless "${PODRIX_ARGS[@]}")
    say "starting podrix headless (no display)"
else
    # The window's final state is kept as a picture outside the demo's private folders.
    SCREENSHOT=${PODRIX_DEMO_SCREENSHOT:-$(dirname "$BIN")/demo-window.png}
    rm -f "$SCREENSHOT"
    PODRIX_ARGS+=(--state-lines --screenshot "$SCREENSHOT")
    say "starting podrix with its window on display ${DISPLAY:-$WAYLAND_DISPLAY}"
fi
"$BIN/podrix" "${PODRIX_ARGS[@]}" >"$WORK/podrix.out" 2>&1 &
PODRIX_PID=$!
PIDS+=("$PODRIX_PID")
if ! wait_line "$WORK/podrix.out" "animation" 10; then
    say "podrix did not start:"; cat "$WORK/podrix.out"; exit 1
fi
tail -n +1 -f "$WORK/podrix.out" 2>/dev/null | sed -u 's/^/  podrix | /' &
TAIL_PID=$!

say "plugging a virtual QS541 with $DAYS days of steps (115200 baud emulated)"
START=$(date +%s%N)
"$BIN/pedometer-sim" --model QS541 --serial "$SERIAL" --days "$DAYS" --seed 2024 \
    >"$WORK/pedometer.out" 2>&1 &
SIM_PID=$!
PIDS+=("$SIM_PID")

wait "$PODRIX_PID"
STATUS=$?
END=$(date +%s%N)
sleep 0.2
kill "$TAIL_PID" 2>/dev/null
TAIL_PID=

echo
say "summary"
DUMP=$(admin dump "$SERIAL")
COUNTS=$(printf '%s' "$DUMP" | python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["dayCount"], d["hourCount"], d.get("owner") or "-")' 2>/dev/null)
read -r DAY_COUNT HOUR_COUNT OWNER <<<"${COUNTS:-? ? ?}"
# The outcome as the user saw it: the done animation after an upload (the server's text, if it
# sent one), else the last message box.
CYCLE=$(grep -m1 "cycle finished" "$WORK/podrix.out" | sed 's/^cycle finished: //')
LAST_BOX=$(grep "^box " "$WORK/podrix.out" | tail -n1 | sed 's/^box \([0-9]*\) kind [0-9]*: /message \1 "/; s/$/"/')
case $CYCLE in
    uploaded*) OUTCOME="data uploaded: the window shows the done animation (171)${CYCLE#uploaded}" ;;
    "") OUTCOME="" ;;
    *) OUTCOME="not uploaded: ${LAST_BOX:-no message}" ;;
esac
printf '  pedometer %s (owner %s): the service holds %s day records and %s hour records\n' \
    "$SERIAL" "$OWNER" "$DAY_COUNT" "$HOUR_COUNT"
printf '  outcome shown to the user: %s\n' "${OUTCOME:-none (see $WORK/podrix.out)}"
printf '  from plugging in to the outcome: %s ms\n' $(((END - START) / 1000000))
if [ -n "${SCREENSHOT:-}" ]; then
    if [ -s "$SCREENSHOT" ]; then
        printf '  the window at the end: %s\n' "$SCREENSHOT"
    else
        printf '  no picture of the window was saved\n'
    fi
fi

say "unplugging the pedometer and stopping what the demo started"
stop_all
[ "$STATUS" = 0 ] && KEEP=0
exit "$STATUS"
