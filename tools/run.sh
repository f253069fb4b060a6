#!/usr/bin/env bash
# Installs what is missing, builds the tool and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-dependencies.sh
cmake --preset default >/dev/null
cmake --build --preset default --target VintrelTest

# Without a display, or with one that cannot be opened, the tool runs
# without a window and says so on standard error.
exec ./build/default/app/shell/VintrelTest
