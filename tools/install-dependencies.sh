#!/usr/bin/env bash
# Installs the Debian packages the tool needs to build, run and be tested,
# skipping those that are already there. Run as root, or with sudo available.
#
#   install-dependencies.sh            to build and run the tool
#   install-dependencies.sh --package  and to build its Debian package
#   install-dependencies.sh --tests    and to run every test
set -euo pipefail

# zstd and LZ4: sealed blocks of rows are compressed, and the benchmarks
# measure both to choose between them.
packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev libasio-dev libgtest-dev libzstd-dev liblz4-dev
    fonts-dejavu-core fonts-symbola libqt6svg6
)
# CPack's Debian generator reads the binary's library needs with these.
package_tools=(dpkg-dev file)
case "${1:-}" in
--package)
    packages+=("${package_tools[@]}")
    ;;
--tests)
    # The end-to-end tests drive the real window on a virtual display; the
    # fuzzer needs clang's libFuzzer; the style checks clang-format and -tidy;
    # lintian checks the package.
    packages+=(xvfb xauth xdotool x11-utils python3 clang libclang-rt-14-dev clang-format clang-tidy
        "${package_tools[@]}" lintian)
    ;;
esac

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if (( ${#missing[@]} == 0 )); then
    exit 0
fi

sudo=""
if [[ "$(id -u)" -ne 0 ]]; then
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
