#!/bin/sh
# Renders the icons drawn for small sizes into the PNGs that are installed
# and built into the program. The PNGs are kept in the repository, so this is
# only needed after a drawing has changed. Needs rsvg-convert (Debian's
# librsvg2-bin).
set -eu
cd "$(dirname "$0")"
for size in 16 22 24 32 48; do
    rsvg-convert --width "$size" --height "$size" "vintreltest-$size.svg" --output "vintreltest-$size.png"
done
