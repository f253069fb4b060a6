#!/bin/sh
# Runs the window's real-window test under Xvfb. Exit status 77 means a tool
# the test needs is missing.
set -u
for tool in xvfb-run xdotool; do
    command -v $tool >/dev/null 2>&1 || { echo "SKIP: $tool is missing"; exit 77; }
done
exec xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb "$1"
