#!/usr/bin/env bash
# Checks that the C++ code follows .clang-format and passes .clang-tidy.
# clang-tidy reads the compile commands of the default build, so that build
# must have been configured first.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror "${sources[@]}"
echo "clang-format: ${#sources[@]} files follow .clang-format"

# The program's own code; the tests and benchmarks only follow the format.
mapfile -t checked < <(git ls-files 'receiver/*.cpp' 'app/*.cpp')
printf '%s\n' "${checked[@]}" | xargs -P "$(nproc)" -n 3 clang-tidy -p build/default --quiet 2>/dev/null
echo "clang-tidy: ${#checked[@]} files pass .clang-tidy"
