#!/bin/sh
# The program writes every row to standard output when it runs without a
# display, and nothing when it has one.
#
#   headless_output.sh offscreen <VintrelTest>   the row shows on stdout
#   headless_output.sh x11 <VintrelTest>         under Xvfb, stdout stays empty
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

command -v python3 >/dev/null 2>&1 || { echo "SKIP: python3 is missing"; exit 77; }
if [ "$mode" = x11 ]; then
    command -v xvfb-run >/dev/null 2>&1 || { echo "SKIP: xvfb-run is missing"; exit 77; }
fi

# Sends one line with a NUL in it once the program listens, and prints the
# replies it got.
send_line() {
    python3 -c '
import socket, sys, time
deadline = time.monotonic() + 30
while True:
    try:
        s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
        break
    except OSError:
        if time.monotonic() > deadline:
            sys.exit("nothing listens")
        time.sleep(0.1)
s.sendall(b"hello\0offscreen\r\n")
replies = b""
while len(replies) < 21:
    data = s.recv(64)
    if not data:
        break
    replies += data
sys.stdout.write(replies.decode("ascii", "replace"))
' "$port"
}

if [ "$mode" = on-display ]; then
    out=$3
    QT_QPA_PLATFORM=xcb "$program" >"$out" &
    pid=$!
    replies=$(send_line)
    # The row is inserted once the main loop has run the queued insertion;
    # give it that moment before looking.
    sleep 1
    kill "$pid" 2>/dev/null
    wait "$pid"
    [ "$replies" = "$(printf '200 Welcome\r\n200 Ok\r')" ] || fail "replies: $replies"
    exit 0
fi

python3 -c 'import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("0.0.0.0", int(sys.argv[1])))
except OSError:
    sys.exit(1)' "$port" || fail "port $port is taken"

work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

case "$mode" in
offscreen)
    QT_QPA_PLATFORM=offscreen "$program" >"$work/stdout" &
    pid=$!
    replies=$(send_line)
    [ "$replies" = "$(printf '200 Welcome\r\n200 Ok\r')" ] || fail "replies: $replies"
    for i in $(seq 100); do
        [ -s "$work/stdout" ] && break
        sleep 0.1
    done
    kill "$pid" 2>/dev/null
    wait "$pid"
    pid=
    [ "$(cat "$work/stdout")" = "hellooffscreen" ] || fail "standard output: $(cat -A "$work/stdout")"
    ;;
x11)
    timeout 80 xvfb-run -a -s '-screen 0 1024x768x24' sh "$0" on-display "$program" "$work/stdout" ||
        fail "the run under Xvfb failed"
    [ ! -s "$work/stdout" ] || fail "standard output with a display: $(cat -A "$work/stdout")"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
echo "PASS: $mode"
