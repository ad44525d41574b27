#!/usr/bin/env bash
# Renders the main window in each state (waiting, reading, done, failed), each message box kind,
# each account form, the settings forms and the history window to PNG files, at scale 1 and at scale 2, on Qt's
# offscreen platform:
#   tools/window-shots.sh [OUTPUT FOLDER] [BUILD FOLDER]
# (defaults: build/window-shots and build). With PODRIX_SHOTS_README=1 the main window at
# scale 1 (done state) is also copied to docs/main-window.png, the history window to
# docs/history-window.png and the forms to docs/forms/ for the README.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-$ROOT/build/window-shots}
BUILD=${2:-$ROOT/build}
cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target podrix-window-shots >/dev/null
export QT_QPA_PLATFORM=offscreen
# The window's control object looks into the application folder: a private one.
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/podrix-shots.XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT
export XDG_DATA_HOME=$SCRATCH/data XDG_CONFIG_HOME=$SCRATCH/config XDG_RUNTIME_DIR=$SCRATCH/run
"$BUILD/bin/podrix-window-shots" "$OUT/scale-1"
QT_SCALE_FACTOR=2 "$BUILD/bin/podrix-window-shots" "$OUT/scale-2"
if [ "${PODRIX_SHOTS_README:-}" = 1 ]; then
    cp "$OUT/scale-1/main-done.png" "$ROOT/docs/main-window.png"
    echo "copied to docs/main-window.png"
    # The forms README shows.
    mkdir -p "$ROOT/docs/forms"
    for f in form-account-choice form-registration form-login settings-hub settings-personal-new \
        settings-time settings-network question-close main-retrying; do
        cp "$OUT/scale-1/$f.png" "$ROOT/docs/forms/$f.png"
    done
    echo "copied the forms to docs/forms/"
    cp "$OUT/scale-1/history.png" "$ROOT/docs/history-window.png"
    echo "copied to docs/history-window.png"
fi
