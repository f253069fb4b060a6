#!/usr/bin/env bash
# Installs what is missing, builds the tool and its tests, and runs every
# test: the style checks, the Debian package under lintian, a bounded fuzz
# run, the whole suite under AddressSanitizer with UndefinedBehaviorSanitizer
# and under ThreadSanitizer, and last the whole suite in the normal build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-dependencies.sh --tests

cmake --preset default >/dev/null
cmake --build --preset default
bash tools/check-style.sh

# The package as Debian would judge it: any error or warning fails the run.
rm -f build/default/vintreltest_*.deb
(cd build/default && cpack -G DEB >/dev/null)
lintian --fail-on error,warning build/default/vintreltest_*.deb
echo "lintian: $(basename build/default/vintreltest_*.deb) has no errors or warnings"

bash tools/fuzz.sh "${VINTREL_FUZZ_SECONDS:-60}"

for preset in asan tsan; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done

ctest --preset default
