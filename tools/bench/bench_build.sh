# Where the bench scripts get their programs, sourced by each of them:
#
#   source "$ROOT/tools/bench/bench_build.sh"
#   bench_build NAME "$HANDED" PROGRAM...    # sets BUILD; then "$(bench_path PROGRAM)"
#
# A folder the caller hands over is only read, never configured or built (its build type and
# switches are its owner's): it must already hold every program, in it or in its bin/ or bench/
# folder, or the script refuses. Without one, the bench's own folder build-bench is configured
# (Release, no sanitizers, benchmarks on, tests off) and the programs are built there.

bench_path() {  # PROGRAM: its path in BUILD, or nothing
    local d
    for d in "$BUILD" "$BUILD/bin" "$BUILD/bench"; do
        [ -f "$d/$1" ] && [ -x "$d/$1" ] && { echo "$d/$1"; return 0; }
    done
    return 1
}

bench_build() {  # NAME HANDED PROGRAM...
    local name=$1 handed=$2 p missing=()
    shift 2
    if [ -n "$handed" ]; then
        [ -d "$handed" ] || { echo "$name: $handed is no folder" >&2; exit 2; }
        BUILD=$(cd "$handed" && pwd)
        for p in "$@"; do bench_path "$p" >/dev/null || missing+=("$p"); done
        if [ ${#missing[@]} -gt 0 ]; then
            echo "$name: $BUILD lacks ${missing[*]}; it is used as it is and never reconfigured:" \
                "build them there (cmake --build $BUILD --target ${missing[*]}), or give no folder" \
                "to use the bench's own build-bench" >&2
            exit 2
        fi
        return 0
    fi
    BUILD=$ROOT/build-bench
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPODRIX_BUILD_BENCH=ON \
        -DPODRIX_BUILD_TESTS=OFF >/dev/null || exit 1
    cmake --build "$BUILD" --target "$@" >/dev/null || exit 1
}
