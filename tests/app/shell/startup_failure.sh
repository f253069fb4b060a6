#!/bin/sh
# The program, started while TCP port 50499 is taken, never shows its window,
# reports the failure, names the port on standard error, and exits with
# status 1.
#
#   startup_failure.sh offscreen <VintrelTest>  the report goes to stderr
#   startup_failure.sh x11 <VintrelTest>        under Xvfb, the "Application
#                                               Error" box, dismissed with Enter
#
# Exit status 77 means a tool the test needs is missing.
set -u

mode=$1
program=$2
port=50499

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Under Xvfb: start the program, wait for its box, check that the main
# window was never made, press Enter, and write the exit status to $3.
if [ "$mode" = on-display ]; then
    result=$3
    export QT_QPA_PLATFORM=xcb
    "$program" &
    pid=$!
    box=$(timeout 30 xdotool search --sync --onlyvisible --name '^Application Error$' 2>/dev/null | head -n 1)
    if [ -z "$box" ]; then
        kill "$pid" 2>/dev/null
        fail "no \"Application Error\" box appeared"
    fi
    if xdotool search --name 'Vintrel plugin test' >/dev/null 2>&1; then
        kill "$pid" 2>/dev/null
        fail "the main window was made"
    fi
    # The box may take a moment to get the keyboard focus: press until the
    # program has gone.
    for attempt in 1 2 3 4 5 6 7 8 9 10; do
        xdotool windowfocus "$box" key Return >/dev/null 2>&1
        sleep 1
        kill -0 "$pid" 2>/dev/null || break
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null
        fail "the program did not end after Enter in its box ($attempt attempts)"
    fi
    wait "$pid"
    echo $? >"$result"
    exit 0
fi

command -v python3 >/dev/null 2>&1 || { echo "SKIP: python3 is missing"; exit 77; }
if [ "$mode" = x11 ]; then
    for tool in xvfb-run xdotool; do
        command -v $tool >/dev/null 2>&1 || { echo "SKIP: $tool is missing"; exit 77; }
    done
fi

work=$(mktemp -d)
holder=
cleanup() {
    [ -n "$holder" ] && kill "$holder" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Take the port the way a second copy of the tool would find it taken: a
# listening socket. Should something else hold it already, it is taken all
# the same.
python3 -c '
import os, socket, sys, time
state = sys.argv[1]
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("0.0.0.0", int(sys.argv[2])))
    s.listen(1)
    taken = "held"
except OSError:
    taken = "busy"
with open(state + ".new", "w") as f:
    f.write(taken)
os.replace(state + ".new", state)
time.sleep(3600)
' "$work/port" "$port" &
holder=$!
for i in $(seq 50); do
    [ -s "$work/port" ] && break
    sleep 0.1
done
[ -s "$work/port" ] || fail "could not take port $port"
[ "$(cat "$work/port")" = held ] || echo "note: port $port was already taken by another process"

case "$mode" in
offscreen)
    QT_QPA_PLATFORM=offscreen timeout 60 "$program" >"$work/stdout" 2>"$work/stderr"
    status=$?
    cat "$work/stderr"
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    # Qt may write notes of its own before the report.
    line=$(grep -n '^Exception ' "$work/stderr" | head -n 1 | cut -d: -f1)
    [ -n "$line" ] || fail "no report of the failure"
    sed -n "${line}p" "$work/stderr" |
        grep -Eq '^Exception EIdCouldNotBindSocket in module VintrelTest at [0-9A-F]{8}\.$' ||
        fail "the report's first line does not name the failure"
    [ "$(sed -n "$((line + 1))p" "$work/stderr")" = "Could not bind socket. Address and port are already in use." ] ||
        fail "the report's second line is not the failure's message"
    # One more line names the port and how to see who holds it.
    grep -q "port $port.*another copy of VintrelTest, or another program.*ss -ltnp 'sport = :$port'" "$work/stderr" ||
        fail "no line names port $port, the likely cause and how to see who holds it"
    ;;
x11)
    timeout 80 xvfb-run -a -s '-screen 0 1024x768x24' sh "$0" on-display "$program" "$work/status" ||
        fail "the run under Xvfb failed"
    [ -s "$work/status" ] || fail "no exit status recorded"
    status=$(cat "$work/status")
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
echo "PASS: $mode"
