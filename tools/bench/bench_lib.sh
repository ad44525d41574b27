# Shared by the bench scripts that run the real programs (sync.sh, cycle.sh): sourced after the
# script has read its switches into BIN (a build or bin folder, may be empty). Sets BIN to the
# folder of the four programs (bench_build.sh: a handed folder is used as it is, else they are
# built in build-bench), WORK to a fresh
# temporary folder removed on exit, and PIDS, whose programs are ended on exit.
#
#   BENCH_NAME=sync source "$ROOT/tools/bench/bench_lib.sh"

source "$ROOT/tools/bench/bench_build.sh"
bench_build "$BENCH_NAME.sh" "$BIN" podrix podrixCOM podrix-service pedometer-sim
BIN=$(dirname "$(bench_path podrix)")
for p in podrix podrixCOM podrix-service pedometer-sim; do
    [ -x "$BIN/$p" ] || { echo "$BENCH_NAME.sh: $BIN/$p is missing" >&2; exit 2; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/podrix-$BENCH_NAME.XXXXXX")
PIDS=()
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
    local pid
    for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "${PIDS[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    PIDS=()
    stop_strays
}
trap 'stop_all; rm -rf "$WORK"' EXIT

# podrix starts a reader of its own when it finds none: wait for the started one's window.
wait_reader() {
    for _ in $(seq 1000); do [ -S "$XDG_RUNTIME_DIR/podrix/podrixCOM.sock" ] && return 0; sleep 0.01; done
    return 1
}
wait_line() {  # FILE TEXT SECONDS
    local limit=$(($3 * 100))
    for ((n = 0; n < limit; n++)); do
        grep -qF -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.01
    done
    return 1
}
# Waits until FILE holds more than N lines with TEXT; false after SECONDS.
wait_count() {  # FILE TEXT N SECONDS
    local limit=$(($4 * 100))
    for ((n = 0; n < limit; n++)); do
        [ "$(grep -cF -- "$2" "$1" 2>/dev/null)" -gt "$3" ] && return 0
        sleep 0.01
    done
    return 1
}
private_folders() {  # DIR
    export HOME=$1/home XDG_DATA_HOME=$1/data XDG_CONFIG_HOME=$1/config XDG_RUNTIME_DIR=$1/run
    mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
}
ms_now() { echo $(($(date +%s%N) / 1000000)); }
ratio() { awk "BEGIN{printf \"%.3f\", $1/$2}"; }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
