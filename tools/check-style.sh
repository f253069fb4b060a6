#!/usr/bin/env bash
# Checks that each library is entered by its front door only, that the
# receiver's public headers include no Asio, and that the C++ code follows
# .clang-format and passes .clang-tidy.
# clang-tidy reads the compile commands of a configured build, and the front
# doors' check its libraries' links: the one named as the argument, else the
# default build.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/default}"

# Each library is entered through its include/ folder only, by libraries
# that link it themselves.
bash tools/check-front-doors.sh "$build"

# The receiver's front door names no Asio type, so that what includes it
# needs no Asio: a public header that includes Asio, or names it, fails here.
# grep finds nothing: 1; a match, or no folder to look in, fails.
found=0
grep -rnE '#[[:space:]]*include[[:space:]]*[<"]asio|asio::' receiver/include/ || found=$?
if [ "$found" -ne 1 ]; then
    echo "receiver/include/: Asio in the receiver's public headers (above), or the folder is missing;" \
        "keep Asio in the receiver's own headers, beside its .cpp files" >&2
    exit 1
fi
echo "receiver's front door: no header under receiver/include/ includes Asio"

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror "${sources[@]}"
echo "clang-format: ${#sources[@]} files follow .clang-format"

# The program's own code gets every check in .clang-tidy; the benchmarks
# and the tests (but the fuzzer, which only the fuzz build compiles) get all
# but the path-sensitive analyzer, which costs as much again as every other
# check together: it runs where a fault would ship. clang-tidy's standard
# error carries its count of warnings in other people's headers, which says
# nothing; everything else on it is kept.
tidy() {
    xargs -P "$(nproc)" -n 3 clang-tidy -p "$build" --quiet "$@" 2>&1 |
        { grep -Ev '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' || true; }
}
mapfile -t program < <(git ls-files 'receiver/*.cpp' 'app/*.cpp')
mapfile -t drivers < <(git ls-files 'bench/*.cpp' 'tests/*.cpp' ':!tests/fuzz')
printf '%s\n' "${program[@]}" | tidy
printf '%s\n' "${drivers[@]}" | tidy --checks='-clang-analyzer-*'
echo "clang-tidy: ${#program[@]} files of the program pass .clang-tidy, and ${#drivers[@]} of its tests and" \
    "benchmarks pass it but for the analyzer"
