"""Without a display the program says what it does on standard error, and
standard output carries rows only: one line at the start with the port and
the address families it listens on (after one that names a display that
could not be opened), none of the offscreen platform's
harmless start-up warnings, and a word when standard output has held the
clients back for a while, and again when it is read again.

    python3 headless_messages_test.py <VintrelTest>
"""

import os
import signal
import socket
import subprocess
import sys
import threading

import tool_process as tool
from headless_close_test import Flood

NOISE = (b"QStandardPaths: XDG_RUNTIME_DIR not set", b"This plugin does not support propagateSizeHints()")
NOT_READ = b"Standard output is not being read; clients wait until it is.\n"
READ_AGAIN = b"Standard output is read again.\n"


class Collected:
    """A stream, read as it comes so that the program never blocks on it."""

    def __init__(self, fd):
        self.data = b""
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, args=(fd,), daemon=True)
        self.thread.start()

    def _read(self, fd):
        while chunk := os.read(fd, 65536):
            with self.lock:
                self.data += chunk

    def text(self):
        with self.lock:
            return self.data


def families():
    # As the receiver decides: IPv6 where a socket of that family opens.
    try:
        socket.socket(socket.AF_INET6, socket.SOCK_STREAM).close()
        return "IPv4 and IPv6"
    except OSError:
        return "IPv4"


def stop(process):
    process.send_signal(signal.SIGTERM)
    status = tool.wait(process)
    if status != 0:
        raise tool.Failure(f"exit status {status}, expected 0")


def says_where_it_listens(program):
    # Without XDG_RUNTIME_DIR, as under a service manager or su, the
    # platform warns about it.
    process = tool.start(program, stdout=subprocess.PIPE, unset=("XDG_RUNTIME_DIR",))
    try:
        stop(process)
        errors = process.stderr.read()
        output = process.stdout.read()
    finally:
        tool.end(process)
    expected = f"Listening on port {tool.PORT} ({families()}); rows follow on standard output.\n".encode()
    if errors != expected:
        raise tool.Failure(f"standard error is {errors!r}, expected {expected!r}")
    if output != b"":
        raise tool.Failure(f"standard output without a row is {output!r}")


def falls_back_without_a_display(program):
    # A display nobody serves: no socket of that number, and nothing on TCP.
    number = next(n for n in range(917, 1017) if not os.path.exists(f"/tmp/.X11-unix/X{n}"))
    display = f":{number}"
    process = tool.start(program, stdout=subprocess.PIPE, platform=None,
                         unset=("WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"), environment={"DISPLAY": display})
    try:
        s = tool.client()
        if tool.read_exactly(s, len(tool.GREETING)) != tool.GREETING:
            raise tool.Failure("no greeting")
        s.sendall(b"a split\n")
        if tool.read_exactly(s, 8) != b"200 Ok\r\n":
            raise tool.Failure("no reply")
        s.close()
        stop(process)
        errors = process.stderr.read()
        output = process.stdout.read()
    finally:
        tool.end(process)
    expected = (f"VintrelTest: cannot open display {display}; running without a window, rows go to standard output.\n"
                f"Listening on port {tool.PORT} ({families()}); rows follow on standard output.\n").encode()
    if errors != expected:
        raise tool.Failure(f"standard error is {errors!r}, expected {expected!r}")
    if output != b"a split\n":
        raise tool.Failure(f"standard output is {output!r}, expected the row")


def says_when_output_holds_clients(program):
    read_end, write_end = os.pipe()
    process = tool.start(program, stdout=write_end)
    os.close(write_end)
    errors = Collected(process.stderr.fileno())
    try:
        flood = Flood()
        if not tool.eventually(lambda: NOT_READ in errors.text(), timeout=60):
            raise tool.Failure(f"no word that standard output is not read: {errors.text()!r}")
        if READ_AGAIN in errors.text():
            raise tool.Failure("read again, although nobody read")
        output = Collected(read_end)
        if not tool.eventually(lambda: READ_AGAIN in errors.text(), timeout=60):
            raise tool.Failure(f"no word that standard output is read again: {errors.text()!r}")
        stop(process)
        flood.join()
        errors.thread.join(20)
        output.thread.join(20)
    finally:
        tool.end(process, read_end)
    said = errors.text()
    for noise in NOISE:
        if noise in said:
            raise tool.Failure(f"the platform's noise came through: {said!r}")
    # One word for the episode, however long the clients were held.
    if said[:said.index(READ_AGAIN)].count(NOT_READ) != 1:
        raise tool.Failure(f"not one word while the output was unread: {said!r}")
    if not output.text().endswith(b"\n") or b"Standard output" in output.text():
        raise tool.Failure("standard output holds more than rows")
    return f"{len(output.text())} bytes of rows"


def main():
    program = sys.argv[1]
    return tool.run_cases([
        ("the start says where it listens, and nothing else", lambda: says_where_it_listens(program)),
        ("a display that cannot be opened: it runs without a window, says so once, and ends with 0",
         lambda: falls_back_without_a_display(program)),
        ("standard error says when unread output holds clients, and when it is read again",
         lambda: says_when_output_holds_clients(program)),
    ])


if __name__ == "__main__":
    sys.exit(main())
