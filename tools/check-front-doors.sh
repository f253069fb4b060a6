#!/usr/bin/env bash
# Checks that every library is entered by its front door only. A library
# that has an include/<library>/ folder makes those headers public; every
# other header in its folder is its own. A file outside the folder that
# includes one of those private headers, by a quoted or an angled path,
# fails the check. The library's own tests may include them: its mirror
# under tests/, and for the receiver the fuzzer of its framing.
set -euo pipefail
cd "$(dirname "$0")/.."

tests_of() {
    echo "tests/$1/"
    if [ "$1" = receiver ]; then
        echo "tests/fuzz/"
    fi
}

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
mapfile -t folders < <(git ls-files '*/include/*.h' | sed 's#/include/.*##' | sort -u)

failed=0
for folder in "${folders[@]}"; do
    mapfile -t private < <(git ls-files "$folder/*.h" ":!$folder/include/*" | xargs -r -n 1 basename | sort -u)
    if [ "${#private[@]}" -eq 0 ]; then
        continue
    fi
    mapfile -t exempt < <(echo "$folder/"; tests_of "$folder")
    outside=()
    for file in "${sources[@]}"; do
        inside=0
        for prefix in "${exempt[@]}"; do
            if [[ "$file" == "$prefix"* ]]; then
                inside=1
                break
            fi
        done
        if [ "$inside" -eq 0 ]; then
            outside+=("$file")
        fi
    done
    names=$(printf '%s\n' "${private[@]}" | sed 's/\./\\./g' | paste -sd '|')
    if hits=$(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]([^<>\"]*/)?($names)[>\"]" "${outside[@]}"); then
        echo "front doors: these files include headers that $folder keeps to itself;" \
            "include its public headers (in $folder/include/) instead, or give it a public interface for what they need:"
        echo "$hits"
        failed=1
    fi
done
if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "front doors: ${#folders[@]} libraries are included only through their include/ folders"
