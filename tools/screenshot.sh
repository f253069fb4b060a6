#!/usr/bin/env bash
# Takes the pictures of the README and the user guide from the real program
# under Xvfb: the window with rows as two clients sent them, and the same with details and
# the find bar open. Needs Xvfb, xdotool, ImageMagick's import and python3.
#     bash tools/screenshot.sh [path of VintrelTest]
set -euo pipefail
cd "$(dirname "$0")/.."
program="${1:-build/default/app/shell/VintrelTest}"

number=90
while [[ -e /tmp/.X11-unix/X$number ]]; do number=$((number + 1)); done
Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp 2>/dev/null &
xvfb=$!
tool=
trap 'kill $tool $xvfb 2>/dev/null || true' EXIT
export DISPLAY=":$number"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$number ]] && break; sleep 0.1; done

"$program" &
tool=$!
window=$(xdotool search --sync --name '^Vintrel plugin test$' | head -1)

# What a plug-in sends over a race: splits from one client, notes from a
# second, one of them with bytes above 0x7F (UTF-8 "Grüße aus München"), one
# with a tab and a CR inside the line.
python3 - <<'PY'
import socket, time

def client():
    s = socket.create_connection(("127.0.0.1", 50499))
    s.recv(13)
    return s

splits, notes = client(), client()
def send(s, line):
    s.sendall(line + b"\r\n")
    s.recv(8)
    time.sleep(0.05)

send(notes, b"Run started: Any% (attempt 412)")
for lap in range(1, 4):
    for split, name in enumerate((b"Forest", b"Bridge", b"Tower"), 1):
        seconds = 60 * lap + 17 * split + 0.125 * lap * split
        send(splits, b"Split %d;Lap %d;%s;00:%02d:%06.3f;ok" % (split, lap, name, seconds // 60, seconds % 60))
    if lap == 1:
        send(notes, b"Note: Gr\xc3\xbc\xc3\x9fe aus M\xc3\xbcnchen")
    if lap == 2:
        send(notes, b"Debug: name\tvalue\rpending")
send(notes, b"Run finished: 00:03:41.250 (personal best)")
PY
sleep 1
import -window "$window" docs/screenshot.png

# Details (Ctrl+D) and a find for the second lap (Ctrl+F).
xdotool windowfocus --sync "$window"
xdotool key ctrl+d ctrl+f
xdotool type --delay 50 'Lap 2'
sleep 1
import -window "$window" docs/screenshot-details.png

kill -TERM "$tool"
wait "$tool"
tool=
