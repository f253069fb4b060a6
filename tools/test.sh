#!/usr/bin/env bash
# Installs what is missing, builds the tool and its tests, and runs every
# test: the style checks, the Debian package under lintian, a bounded fuzz
# run, the whole suite under AddressSanitizer with UndefinedBehaviorSanitizer
# and under ThreadSanitizer, and last the whole suite in the normal build.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each stage says when it starts, so that a slow run shows where its time went.
stage() { echo "== $1 ($SECONDS s since the start)"; }

stage "installing what is missing"
bash tools/install-dependencies.sh --tests

# The normal build with warnings as errors: a new warning fails the run.
stage "the ci build"
cmake --preset ci >/dev/null
cmake --build --preset ci
stage "the style checks"
bash tools/check-style.sh build/ci

# The package as Debian would judge it: any error or warning fails the run.
stage "the package"
rm -f build/ci/vintreltest_*.deb
(cd build/ci && cpack -G DEB >/dev/null)
lintian --fail-on error,warning build/ci/vintreltest_*.deb
echo "lintian: $(basename build/ci/vintreltest_*.deb) has no errors or warnings"

stage "the fuzzer"
bash tools/fuzz.sh "${VINTREL_FUZZ_SECONDS:-60}"

for preset in asan tsan; do
    stage "the $preset build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    stage "the $preset tests"
    ctest --preset "$preset"
done

stage "the ci tests"
ctest --preset ci
stage "done"
