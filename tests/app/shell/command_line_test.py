"""The real program driven by its command line, as a plug-in's own tests
drive it: on a free port named on standard error, without a window even on a
display, its rows and connection events read back as JSON lines; on one
address alone; ending by itself after so many lines; a client cut off for an
over-long line named on standard error; faults on from the start, seen on
the wire; and a bad option refused. Every case takes a free port, so none
needs the fixed one.

    python3 command_line_test.py <VintrelTest>
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

import tool_process as tool

LISTENING = re.compile(rb"Listening on port (\d+) \(([^)]*)\)(?:; rows follow on standard output)?\.\n")


class Stream:
    """A pipe of the program's, read as it comes so that it never blocks."""

    def __init__(self, pipe):
        self.data = b""
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, args=(pipe.fileno(),), daemon=True)
        self.thread.start()

    def _read(self, fd):
        while chunk := os.read(fd, 65536):
            with self.lock:
                self.data += chunk

    def text(self):
        with self.lock:
            return self.data

    def lines(self):
        return self.text().splitlines()


class Run:
    """The program started with arguments; port is the one it names."""

    def __init__(self, program, *arguments, platform="offscreen"):
        env = dict(os.environ)
        if platform is None:
            env.pop("QT_QPA_PLATFORM", None)
        else:
            env["QT_QPA_PLATFORM"] = platform
        self.process = subprocess.Popen([program, *arguments], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.out = Stream(self.process.stdout)
        self.err = Stream(self.process.stderr)
        if not tool.eventually(lambda: LISTENING.search(self.err.text()) or self.process.poll() is not None, 60):
            raise tool.Failure("no listening line within 60 s")
        found = LISTENING.search(self.err.text())
        if found is None:
            raise tool.Failure(f"ended before it listened: {self.err.text()!r}")
        self.port = int(found.group(1))
        self.where = found.group(2).decode()

    def client(self, host="127.0.0.1"):
        s = socket.create_connection((host, self.port), timeout=20)
        if tool.read_exactly(s, len(tool.GREETING)) != tool.GREETING:
            raise tool.Failure("no greeting")
        return s

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        return self.finish()

    def finish(self, timeout=60):
        status = tool.wait(self.process, timeout)
        self.out.thread.join(20)
        self.err.thread.join(20)
        return status

    def end(self):
        tool.end(self.process)


def has_ipv6():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def send_line(s, line):
    s.sendall(line + b"\n")
    if tool.read_exactly(s, 8) != b"200 Ok\r\n":
        raise tool.Failure(f"no reply to {line!r}")


def peer(s):
    host, port = s.getsockname()[:2]
    return f"[{host}]:{port}" if ":" in host else f"{host}:{port}"


def window_shown():
    """Whether a window of the tool is mapped on the virtual display."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Vintrel plugin test"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return found.returncode == 0 and found.stdout.strip() != b""


def rows_and_events_as_json_lines(program):
    display = tool.on_virtual_display() and shutil.which("xdotool") is not None
    run = Run(program, "--port", "0", "--no-window", "--format", "jsonl", "--events",
              platform=None if display else "offscreen")
    try:
        if run.port in (0, tool.PORT):
            raise tool.Failure(f"the port named is {run.port}")
        other = "::1" if has_ipv6() else "127.0.0.1"
        first = run.client()
        second = run.client(other)
        a, b = peer(first), peer(second)

        def after(count):
            if not tool.eventually(lambda: len(run.out.lines()) >= count):
                raise tool.Failure(f"standard output has {run.out.lines()!r}, expected {count} lines")

        after(2)
        send_line(first, b"first \"one\"\x01\\")
        after(3)
        # Read as 7-bit ASCII: each byte past it is U+FFFD.
        send_line(second, "second, caf\u00e9".encode())
        after(4)
        send_line(first, b"first two")
        after(5)
        # An empty line is no row.
        send_line(second, b"\nsecond two\tend")
        after(6)
        if display and window_shown():
            raise tool.Failure("a window appeared")
        first.close()
        after(7)
        second.close()
        after(8)
        status = run.stop()
    finally:
        run.end()
    if status != 0:
        raise tool.Failure(f"exit status {status}")
    if run.err.text() != f"Listening on port {run.port} ({run.where}); rows follow on standard output.\n".encode():
        raise tool.Failure(f"standard error is {run.err.text()!r}")
    objects = [json.loads(line) for line in run.out.lines()]
    expected = [(1, a, "open", None), (2, b, "open", None), (1, a, None, "first \"one\"\x01\\"),
                (2, b, None, "second, caf\ufffd\ufffd"), (1, a, None, "first two"), (2, b, None, "second two\tend"),
                (1, a, "close", None), (2, b, "close", None)]
    got = [(o["connection"], o["peer"], o.get("event"), o.get("text")) for o in objects]
    if got != expected:
        raise tool.Failure(f"read back {got!r}, expected {expected!r}")
    rows = [o for o in objects if "event" not in o]
    if [o["gap"] is None for o in rows] != [True, True, False, False] or any(o["gap"] < 0 for o in rows[2:]):
        raise tool.Failure(f"gaps {[o['gap'] for o in rows]!r}: null for each connection's first row only")
    closes = [(o["reason"], o["lines"]) for o in objects if o.get("event") == "close"]
    if closes != [("client-closed", 2), ("client-closed", 2)]:
        raise tool.Failure(f"closes {closes!r}")
    if any(not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d", o["time"]) for o in objects):
        raise tool.Failure("a time not as a saved JSON Lines file has it")
    return "under a display, no window" if display else "without a display"


def one_address_alone(program):
    run = Run(program, "--port", "0", "--bind", "127.0.0.1", "--no-window")
    try:
        if run.where != "127.0.0.1":
            raise tool.Failure(f"listening on {run.where!r}")
        send_line(run.client(), b"on loopback")
        note = None
        if has_ipv6():
            try:
                socket.create_connection(("::1", run.port), timeout=5).close()
                raise tool.Failure("::1 was not refused")
            except ConnectionRefusedError:
                pass
        else:
            note = "no IPv6 here to refuse"
        status = run.stop()
    finally:
        run.end()
    if status != 0 or run.out.text() != b"on loopback\n":
        raise tool.Failure(f"exit status {status}, standard output {run.out.text()!r}")
    return note


def ends_after_lines(program):
    run = Run(program, "--port", "0", "--no-window", "--format", "details", "--exit-after-lines", "3")
    try:
        s = run.client()
        for number in range(1, 4):
            send_line(s, b"line %d" % number)
        status = run.finish()
    finally:
        run.end()
    if status != 0:
        raise tool.Failure(f"exit status {status}")
    rows = run.out.lines()
    if len(rows) != 3 or any(not re.fullmatch(rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\t#1\tline %d" % n, row)
                             for n, row in zip(range(1, 4), rows)):
        raise tool.Failure(f"standard output {rows!r}")


def names_an_over_long_line(program):
    run = Run(program, "--port", "0", "--no-window")
    try:
        s = run.client()
        send_line(s, b"before")
        s.sendall(b"x" * 16385 + b"\n")
        if tool.read_all(s) != b"":
            raise tool.Failure("the connection was not closed without a reply")
        expected = f"Connection #1 from {peer(s)} was closed: a line was over 16384 bytes.\n".encode()
        if not tool.eventually(lambda: expected in run.err.text()):
            raise tool.Failure(f"standard error {run.err.text()!r}, expected {expected!r}")
        status = run.stop()
    finally:
        run.end()
    if status != 0 or run.out.text() != b"before\n":
        raise tool.Failure(f"exit status {status}, standard output {run.out.text()!r}")


def replies_delayed(program):
    """--reply-delay 300: the greeting and every reply no sooner than 300 ms
    after the connection or the line (a lower bound, which holds by design),
    the bytes as always."""
    run = Run(program, "--port", "0", "--no-window", "--reply-delay", "300")
    try:
        started = time.monotonic()
        s = socket.create_connection(("127.0.0.1", run.port), timeout=20)
        greeting = tool.read_exactly(s, len(tool.GREETING))
        waits = [time.monotonic() - started]
        replies = b""
        for number in range(1, 4):
            sent = time.monotonic()
            s.sendall(b"late %d\n" % number)
            replies += tool.read_exactly(s, 8)
            waits.append(time.monotonic() - sent)
        s.close()
        status = run.stop()
    finally:
        run.end()
    if greeting != tool.GREETING or replies != b"200 Ok\r\n" * 3:
        raise tool.Failure(f"greeting {greeting!r}, replies {replies!r}")
    if min(waits) < 0.3:
        raise tool.Failure(f"waits {waits!r} s, one under 300 ms")
    expected = f"Listening on port {run.port} ({run.where}); rows follow on standard output.\n" \
               "Faults: replies delayed by 300 ms.\n"
    if status != 0 or run.out.text() != b"late 1\nlate 2\nlate 3\n" or run.err.text() != expected.encode():
        raise tool.Failure(f"exit status {status}, standard output {run.out.text()!r}, "
                           f"standard error {run.err.text()!r}")
    return f"waits {min(waits) * 1000:.0f} to {max(waits) * 1000:.0f} ms"


def clients_refused(program):
    """--refuse-clients, with a window where there is a display: each client
    gets the refusal, then the end of the stream."""
    display = tool.on_virtual_display()
    run = Run(program, "--port", "0", "--refuse-clients", platform=None if display else "offscreen")
    try:
        answers = []
        for _ in range(2):
            with socket.create_connection(("127.0.0.1", run.port), timeout=20) as s:
                answers.append(tool.read_all(s))
        status = run.stop()
    finally:
        run.end()
    if answers != [tool.TOO_MANY] * 2:
        raise tool.Failure(f"the clients read {answers!r}")
    if status != 0 or run.out.text() != b"":
        raise tool.Failure(f"exit status {status}, standard output {run.out.text()!r}")
    return "with a window" if display else "without a display"


def connections_ended_after_lines(program):
    """--close-after-lines 2 and --reset-after-lines 2: the end of the stream
    or a reset right after the second reply, and both lines kept."""
    for option, reset in (("--close-after-lines", False), ("--reset-after-lines", True)):
        run = Run(program, "--port", "0", "--no-window", option, "2")
        try:
            s = run.client()
            send_line(s, b"one")
            send_line(s, b"two")
            try:
                end = tool.read_all(s)
            except ConnectionResetError:
                end = "reset"
            s.close()
            if end != ("reset" if reset else b""):
                raise tool.Failure(f"{option} 2: after the second reply, {end!r}")
            if not tool.eventually(lambda: run.out.text() == b"one\ntwo\n"):
                raise tool.Failure(f"{option} 2: standard output {run.out.text()!r}")
            status = run.stop()
        finally:
            run.end()
        if status != 0:
            raise tool.Failure(f"{option} 2: exit status {status}")


def refuses_a_bad_option(program):
    for arguments, named in ((["--port", "70000"], b"--port 70000"), (["--format", "xml"], b"--format xml"),
                             (["--bind", "nowhere"], b"--bind nowhere"), (["--frobnicate"], b"'frobnicate'"),
                             (["--reply-delay", "600001"], b"--reply-delay 600001"),
                             (["--close-after-lines", "0"], b"--close-after-lines 0")):
        done = subprocess.run([program, *arguments], env=dict(os.environ, QT_QPA_PLATFORM="offscreen"),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        lines = done.stderr.splitlines()
        if done.returncode != 2 or len(lines) != 2 or named not in lines[0] or b"--help" not in lines[1]:
            raise tool.Failure(f"{arguments}: status {done.returncode}, standard error {done.stderr!r}")
        if done.stdout != b"":
            raise tool.Failure(f"{arguments}: standard output {done.stdout!r}")
    done = subprocess.run([program, "--help"], env=dict(os.environ, QT_QPA_PLATFORM="offscreen"),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if done.returncode != 0 or not done.stdout.startswith(b"Usage: VintrelTest [options]\n") or done.stderr:
        raise tool.Failure(f"--help: status {done.returncode}, {done.stdout[:80]!r}, {done.stderr!r}")


def main():
    program = sys.argv[1]
    tool.run_under_virtual_display_once(sys.argv)
    return tool.run_cases([
        ("rows and events as JSON lines, two clients, no window", lambda: rows_and_events_as_json_lines(program)),
        ("--bind 127.0.0.1 leaves ::1 closed", lambda: one_address_alone(program)),
        ("--exit-after-lines 3 ends by itself", lambda: ends_after_lines(program)),
        ("an over-long line is named on standard error", lambda: names_an_over_long_line(program)),
        ("--reply-delay 300: the greeting and replies no sooner", lambda: replies_delayed(program)),
        ("--refuse-clients: the refusal, then the end", lambda: clients_refused(program)),
        ("--close-after-lines 2, --reset-after-lines 2: ended after the second reply",
         lambda: connections_ended_after_lines(program)),
        ("a bad option: one line, the hint, status 2", lambda: refuses_a_bad_option(program)),
    ])


if __name__ == "__main__":
    sys.exit(main())
