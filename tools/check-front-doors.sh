#!/usr/bin/env bash
# Checks that every library is entered by its front door only, and only by
# a library that links it.
#
# A library that has an include/<library>/ folder makes those headers
# public; every other header in its folder is its own. A file outside the
# folder that includes one of those private headers, by a quoted or an
# angled path, fails the check. The library's own tests may include them:
# its mirror under tests/, and for the receiver the fuzzer of its framing.
#
# A library under app/ or receiver/ (a folder with a CMakeLists.txt and an
# include/<library>/ folder) whose files include another library's public
# headers must link that library itself, in its own target_link_libraries:
# reaching it through a library it links builds too, but hides who uses
# whom, and breaks when that library stops linking it. The links are read
# from CMake, in the table that tools/front-doors.cmake writes into a
# configured build: the one named as the argument, else the default build,
# else the ci build; a table older than a CMake file is written again. A
# header's library is the target that gives its include/ folder to what
# links it. Tests and benchmarks are left out: each links what it drives,
# often the whole shell, and nothing links them in turn.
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

# Which build to read the links from.
if [ $# -gt 0 ]; then
    build="$1"
elif [ ! -f build/default/CMakeCache.txt ] && [ -f build/ci/CMakeCache.txt ]; then
    build=build/ci
else
    build=build/default
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "front doors: $build is not a configured build, and the libraries' links are read from one;" \
        "configure it (cmake --preset ci), or name yours: bash tools/check-front-doors.sh build/ci" >&2
    exit 1
fi
# The build names this tree by the path it was configured from.
root=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
if [ "$(realpath -m "$root")" != "$(pwd -P)" ]; then
    echo "front doors: $build is a build of $root, not of this tree;" \
        "name a build of this one: bash tools/check-front-doors.sh build/ci" >&2
    exit 1
fi
table="$build/front-doors.tsv"
stale=0
if [ ! -f "$table" ]; then
    stale=1
else
    while read -r file; do
        if [ "$file" -nt "$table" ]; then
            stale=1
            break
        fi
    done < <(git ls-files '*CMakeLists.txt' '*.cmake')
fi
if [ "$stale" -ne 0 ]; then
    if ! configured=$(cmake "$build" 2>&1) || [ ! -f "$table" ]; then
        echo "$configured" >&2
        echo "front doors: configuring $build again for the libraries' links failed (above)" >&2
        exit 1
    fi
fi

# What each target links itself, and which target each library folder's
# include/ folder belongs to.
declare -A links owner
while IFS=$'\t' read -r target folder includes linked; do
    links[$target]=";$linked;"
    IFS=';' read -r -a directories <<<"$includes"
    for directory in "${directories[@]}"; do
        if [[ "$directory" == "$root"/*/include ]]; then
            door="${directory#"$root"/}"
            door="${door%/include}"
            if [ -n "${owner[$door]:-}" ] && [ "${owner[$door]}" != "$target" ]; then
                echo "front doors: both ${owner[$door]} and $target give $door/include/ to what links them;" \
                    "give it to one library only" >&2
                exit 1
            fi
            owner[$door]=$target
        fi
    done
done <"$table"

# The libraries, and the include prefix of each one's public headers.
declare -A library_of_prefix
mapfile -t libraries < <(git ls-files 'app/*CMakeLists.txt' 'receiver/*CMakeLists.txt' | sed 's#/CMakeLists.txt$##' |
    while read -r folder; do
        if [ -n "$(git ls-files "$folder/include/*/*")" ]; then
            echo "$folder"
        fi
    done)
for folder in "${libraries[@]}"; do
    if [ -z "${owner[$folder]:-}" ]; then
        echo "front doors: no target in $build gives $folder/include/ to what links it; give it to" \
            "its library (target_include_directories(<library> PUBLIC \${CMAKE_CURRENT_SOURCE_DIR}/include))," \
            "or configure a build with $folder in it" >&2
        exit 1
    fi
    while read -r prefix; do
        library_of_prefix[$prefix]=$folder
    done < <(git ls-files "$folder/include/*/*" | sed "s#^$folder/include/##; s#/.*##" | sort -u)
done

# Each include of another library's public header, and whether the
# including library links that library itself. A link wanted by a public
# header is PUBLIC, by the library's own files PRIVATE.
include_line='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"]([^<>"/]+)/[^<>"]*[>"])'
declare -A wanted
hits=()
for folder in "${libraries[@]}"; do
    mapfile -t files < <(git ls-files "$folder/*.cpp" "$folder/*.h")
    if [ "${#files[@]}" -eq 0 ]; then
        continue
    fi
    target=${owner[$folder]}
    while IFS= read -r hit; do
        file=${hit%%:*}
        rest=${hit#*:}
        [[ "$rest" =~ ^[0-9]+:${include_line#^} ]] || continue
        header=${BASH_REMATCH[1]}
        other=${library_of_prefix[${BASH_REMATCH[2]}]:-}
        # Only the nearest library folder owns a file.
        for nested in "${libraries[@]}"; do
            if [ "$nested" != "$folder" ] && [[ "$nested" == "$folder"/* ]] && [[ "$file" == "$nested"/* ]]; then
                continue 2
            fi
        done
        if [ -z "$other" ] || [ "$other" = "$folder" ]; then
            continue
        fi
        dependency=${owner[$other]}
        if [[ "${links[$target]}" == *";$dependency;"* ]]; then
            continue
        fi
        if [[ "$file" == "$folder/include/"* ]]; then
            wanted["$folder $dependency"]=PUBLIC
        elif [ -z "${wanted["$folder $dependency"]:-}" ]; then
            wanted["$folder $dependency"]=PRIVATE
        fi
        hits+=("$folder $dependency $file:${rest%%:*}: $header")
    done < <(grep -nHE "$include_line" "${files[@]}" || true)
done
if [ "${#hits[@]}" -ne 0 ]; then
    echo "front doors: these files include a library's public header, but their library does not link it" \
        "itself (reaching it through another library does not count):"
    for hit in "${hits[@]}"; do
        read -r folder dependency where <<<"$hit"
        echo "$where: ${owner[$folder]} does not link $dependency; add $dependency to" \
            "target_link_libraries(${owner[$folder]} ${wanted["$folder $dependency"]} ...) in $folder/CMakeLists.txt"
    done
    exit 1
fi
echo "front doors: each of ${#libraries[@]} libraries links itself every library whose public headers it includes"
