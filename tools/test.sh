#!/usr/bin/env bash
# Installs what is missing, builds the tool and its tests, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-dependencies.sh --tests
cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default
