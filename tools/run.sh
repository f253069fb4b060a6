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

# Without a display, or with one that cannot be opened, the tool runs
# without a window and says so on standard error.
exec ./build/default/app/shell/VintrelTest 1>&3 3>&-
