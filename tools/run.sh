#!/usr/bin/env bash
# Installs what is missing, builds the tool and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

# Without a display the tool writes its rows to standard output, so this
# script's own words (the install, the build, the notes) go to standard error:
# `bash tools/run.sh > rows.txt` keeps the rows alone.
exec 3>&1 1>&2

bash tools/install-dependencies.sh
cmake --preset default >/dev/null
cmake --build --preset default --target VintrelTest

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
    echo "No display found: running without a window (Qt offscreen platform); the receiver listens on TCP port 50499 and every line it receives is written here, one line each. Stop it with Ctrl+C."
    export QT_QPA_PLATFORM=offscreen
fi
exec ./build/default/app/shell/VintrelTest 1>&3 3>&-
