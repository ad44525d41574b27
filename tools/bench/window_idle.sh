#!/usr/bin/env bash
# The main window's idle cost, under Xvfb with a notification area (podrix-tray-host on a private
# D-Bus session bus):
#  1. resident memory (VmRSS) of `podrix --tray`, its window hidden in the tray with nothing
#     plugged, beside podrix-bare-dialog (a Qt Widgets dialog with one label), and their ratio
#     (goal: at most 1.3);
#  2. context switches of every podrix thread over S seconds of idling (goal: 0), the bare
#     dialog's beside it, counted from 35 s after the start;
#  3. the time from a click on the tray icon to the window's "shown" state line (goal: 100 ms;
#     it includes the D-Bus call from the tray host);
#  4. the shown window waiting for a pedometer (its animation playing): resident memory against
#     the bare dialog (goal: at most 1.3) and wake-ups (context switches) a second over W
#     seconds, counted from 5 s after it was shown (goal: fewer than 20), the bare dialog's beside.
#
#   tools/bench/window_idle.sh [BUILD or BIN folder] [--idle-seconds S] [--shown-seconds W]
#
# A folder given is used as it is and must hold the programs (in it or its bin/); without one,
# build-bench is configured (Release, no sanitizers) and the programs are built there.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${PODRIX_WINDOW_IDLE_INNER:-}" ]; then
    BIN=
    IDLE=60
    SHOWN=20
    while [ $# -gt 0 ]; do
        case $1 in
            --idle-seconds) IDLE=$2; shift 2 ;;
            --shown-seconds) SHOWN=$2; shift 2 ;;
            *) BIN=$1; shift ;;
        esac
    done
    PROGRAMS=(podrix podrixCOM podrix-tray-host podrix-bare-dialog)
    source "$ROOT/tools/bench/bench_build.sh"
    bench_build window_idle.sh "$BIN" "${PROGRAMS[@]}"
    BIN=$(dirname "$(bench_path podrix)")
    for p in "${PROGRAMS[@]}"; do
        [ -x "$BIN/$p" ] || { echo "window_idle.sh: $BIN/$p is missing" >&2; exit 2; }
    done
    for tool in xvfb-run dbus-run-session; do
        command -v "$tool" >/dev/null || { echo "window_idle.sh: needs $tool" >&2; exit 2; }
    done
    export PODRIX_WINDOW_IDLE_INNER=1 BIN IDLE SHOWN
    exec xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- "$0"
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/podrix-window-idle.XXXXXX")
PIDS=()
finish() {
    local pid
    for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in $(pgrep -u "$(id -u)" -x podrixCOM); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR" &&
            kill -TERM "$pid" 2>/dev/null
    done
    wait 2>/dev/null
    rm -rf "$WORK"
}
trap finish EXIT
export HOME=$WORK/home XDG_DATA_HOME=$WORK/data XDG_CONFIG_HOME=$WORK/config
export XDG_RUNTIME_DIR=$WORK/run QT_QPA_PLATFORM=xcb
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

wait_line() {  # FILE TEXT SECONDS
    local n
    for ((n = 0; n < $3 * 100; n++)); do
        grep -qF -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.01
    done
    return 1
}
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
thread_switches() {  # one line per thread: id, name, voluntary + involuntary context switches
    local t
    for t in /proc/"$1"/task/*; do
        awk -v tid="${t##*/}" '/^Name:/ {n = $2} /^(voluntary|nonvoluntary)_ctxt_switches/ {s += $2}
            END {print tid, n, s + 0}' "$t/status" 2>/dev/null
    done
}
# Switches between two thread_switches listings; a thread that ended in between counts as 1, one
# that started counts with all its switches.
switch_diff() {
    awk 'NR == FNR {before[$1] = $3; name[$1] = $2; next}
         {d = $3 - ($1 in before ? before[$1] : 0); total += d; seen[$1] = 1
          if (d > 0) detail = detail sprintf(" %s:%d", $2, d)}
         END {for (t in before) if (!(t in seen)) {total += 1; detail = detail " " name[t] ":ended"}
              print total + 0 (detail == "" ? "" : " (" substr(detail, 2) ")")}' "$1" "$2"
}

"$BIN/podrix-tray-host" >"$WORK/tray.out" 2>&1 &
TRAY=$!
PIDS+=("$TRAY")
wait_line "$WORK/tray.out" "tray host ready" 10 || { echo "the tray host did not start"; cat "$WORK/tray.out"; exit 1; }

"$BIN/podrix" --tray --state-lines >"$WORK/podrix.out" 2>&1 &
PODRIX=$!
PIDS+=("$PODRIX")
if ! wait_line "$WORK/podrix.out" "window: hidden animation 159" 15; then
    echo "podrix did not come up hidden in the tray:"; grep -v '^20' "$WORK/podrix.out"; exit 1
fi
"$BIN/podrix-bare-dialog" >"$WORK/bare.out" 2>&1 &
BARE=$!
PIDS+=("$BARE")
wait_line "$WORK/bare.out" "bare dialog shown" 10 || { echo "the bare dialog did not start"; exit 1; }

# Start-up settles: the reader's start, the first paints, and Qt's pooled helper threads, which
# end 30 s after their last job (a one-off wake-up each, not a periodic one).
sleep 35
P_RSS=$(rss_kb "$PODRIX")
B_RSS=$(rss_kb "$BARE")
thread_switches "$PODRIX" >"$WORK/p0"
thread_switches "$BARE" >"$WORK/b0"
sleep "$IDLE"
thread_switches "$PODRIX" >"$WORK/p1"
thread_switches "$BARE" >"$WORK/b1"
P_RSS_END=$(rss_kb "$PODRIX")

# A click on the tray icon, and the window's state line that follows it (polled every 1 ms).
CLICK_MS=$(python3 - "$TRAY" "$WORK/podrix.out" <<'PY'
import os, signal, sys, time
tray, out = int(sys.argv[1]), sys.argv[2]
start = time.monotonic()
os.kill(tray, signal.SIGUSR1)
while time.monotonic() - start < 5:
    with open(out, encoding="utf-8", errors="replace") as f:
        if "window: shown" in f.read():
            print(round((time.monotonic() - start) * 1000))
            break
    time.sleep(0.001)
PY
)
echo "window_idle: podrix hidden in the tray vs a bare Qt Widgets dialog, under Xvfb"
printf '  resident memory: podrix %d kB, bare dialog %d kB, ratio %s (goal <= 1.3)\n' \
    "$P_RSS" "$B_RSS" "$(awk -v a="$P_RSS" -v b="$B_RSS" 'BEGIN {printf "%.2f", a / b}')"
printf '  podrix after %ss idle: %d kB\n' "$IDLE" "$P_RSS_END"
printf '  context switches over %ss idle: podrix %s (goal 0), bare dialog %s\n' \
    "$IDLE" "$(switch_diff "$WORK/p0" "$WORK/p1")" "$(switch_diff "$WORK/b0" "$WORK/b1")"
if [ -n "$CLICK_MS" ]; then
    printf '  tray click to window shown: %d ms (goal 100 ms; includes the D-Bus call)\n' "$CLICK_MS"
else
    echo "  tray click: the window did not show"
    exit 1
fi

# The shown window, waiting for a pedometer with its animation playing.
sleep 5
thread_switches "$PODRIX" >"$WORK/s0"
thread_switches "$BARE" >"$WORK/t0"
sleep "$SHOWN"
thread_switches "$PODRIX" >"$WORK/s1"
thread_switches "$BARE" >"$WORK/t1"
S_RSS=$(rss_kb "$PODRIX")
B_RSS=$(rss_kb "$BARE")
S_SW=$(switch_diff "$WORK/s0" "$WORK/s1")
B_SW=$(switch_diff "$WORK/t0" "$WORK/t1")
printf '  shown window: resident memory %d kB, bare dialog %d kB, ratio %s (goal <= 1.3)\n' \
    "$S_RSS" "$B_RSS" "$(awk -v a="$S_RSS" -v b="$B_RSS" 'BEGIN {printf "%.2f", a / b}')"
printf '  shown window over %ss: %s context switches, %s a second (goal < 20); bare dialog %s\n' \
    "$SHOWN" "$S_SW" "$(awk -v n="${S_SW%% *}" -v t="$SHOWN" 'BEGIN {printf "%.1f", n / t}')" "$B_SW"
