#!/usr/bin/env bash
# Takes the picture of the connections panel from the real program under
# Xvfb: three clients at their own paces, one that has gone and one reset,
# details shown, the panel open (Ctrl+K) with a connection selected and gaps
# over 400 ms marked. Needs Xvfb, xdotool, ImageMagick's import and python3;
# uses port 50499.
#     bash tools/screenshot-connections.sh [path of VintrelTest]
set -euo pipefail
cd "$(dirname "$0")/.."
program="${1:-build/default/app/shell/VintrelTest}"

number=90
while [[ -e /tmp/.X11-unix/X$number ]]; do number=$((number + 1)); done
Xvfb ":$number" -screen 0 1920x900x24 -nolisten tcp 2>/dev/null &
xvfb=$!
tool=
trap 'kill $tool $xvfb 2>/dev/null || true' EXIT
export DISPLAY=":$number"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$number ]] && break; sleep 0.1; done

"$program" &
tool=$!
window=$(xdotool search --sync --name '^Vintrel plugin test$' | head -1)
xdotool windowsize --sync "$window" 1800 700
xdotool windowfocus --sync "$window"
xdotool key ctrl+d ctrl+k
sleep 0.5

WINDOW="$window" python3 - <<'PY'
import os, socket, struct, subprocess, time

def keys(*names):
    subprocess.run(["xdotool", "key", "--delay", "50", *names], check=True)

def client():
    s = socket.create_connection(("127.0.0.1", 50499))
    s.recv(13)
    return s

def send(s, line):
    s.sendall(line + b"\r\n")
    s.recv(8)

splits, notes, debug = client(), client(), client()
send(notes, b"Run started: Any% (attempt 413)")
for tick in range(60):
    if tick % 3 == 0:
        send(splits, b"Split %d;Lap %d;00:%02d:%06.3f;ok" % (tick // 3 % 3 + 1, tick // 9 + 1, tick // 6, 7.25 * tick % 60))
    if tick % 10 == 4:
        send(notes, b"Note: lap %d on pace" % (tick // 10 + 1))
    if tick < 24:
        send(debug, b"Debug: frame %d state=%s" % (tick, b"load" if tick % 2 else b"run"))
    if tick == 8:
        # The first connection selected in the table, and "Mark gaps
        # over", after the table in the focus chain, set to 400 ms.
        keys("Down")
        keys("Tab", "ctrl+a")
        subprocess.run(["xdotool", "type", "--delay", "30", "400"], check=True)
        keys("Tab")
    if tick == 24:
        debug.close()
    if tick == 40:
        brief = client()
        send(brief, b"Hello from a second plug-in instance")
        brief.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        brief.close()
    time.sleep(0.1 if tick % 13 else 0.6)
send(notes, b"Run finished: 00:03:40.875 (personal best)")
time.sleep(1.5)
# While the two clients are still connected.
subprocess.run(["import", "-window", os.environ["WINDOW"], "docs/screenshot-connections.png"], check=True)
PY

kill -TERM "$tool"
wait "$tool"
tool=
