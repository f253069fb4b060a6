#!/usr/bin/env bash
# Runs the framing fuzzer for the given number of seconds (default 60), from
# the checked-in corpus of the protocol's edge cases. New inputs it finds go
# to a scratch folder; a crash leaves its input in the current folder.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
log="$scratch/fuzz.log"
status=0
./build/fuzz/tests/fuzz/framing_fuzzer -max_total_time="$seconds" -print_final_stats=1 \
    "$scratch" tests/fuzz/corpus >"$log" 2>&1 || status=$?
if [[ $status -ne 0 ]]; then
    cat "$log"
    echo "framing fuzzer: FAILED (exit status $status)"
    exit "$status"
fi
runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$')
echo "framing fuzzer: ${runs:-?} inputs in ${seconds} s, no failure"
