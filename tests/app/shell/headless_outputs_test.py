"""Without a display, whatever standard output and standard error are, the
program serves clients and a signal ends it: standard output a terminal
nobody reads; standard error a pipe nobody reads, with few descriptors; a
reader of standard output that goes away after five rows (the run ends with
status 1, at once even with nothing to write, and no line is acknowledged
whose row is neither written nor counted); a reader that takes a KiB at a
time, about 10 KB a second, at close (every row is written, none given up); a
reader of 128 KB/s under a flood is never said not to read. The slow readers
run in processes of their own, at paces far inside the second without
progress that the program allows. Rows that standard output has taken are
not kept, so more rows than the budget pass. Times are printed, not asserted.

    python3 headless_outputs_test.py <VintrelTest>
"""

import fcntl
import os
import pty
import re
import resource
import signal
import socket
import subprocess
import sys
import threading
import time

import tool_process as tool

OK = b"200 Ok\r\n"
UNWRITTEN = re.compile(rb"VintrelTest: (\d+) acknowledged rows? (?:was|were) not written to standard output\.")
CLOSED = re.compile(rb"Standard output was closed; (\d+) acknowledged rows? (?:was|were) not written\. Closing\.")
F_SETPIPE_SZ = 1031


def line(number):
    return b"line %d %s\n" % (number, b"x" * 30)


def flood(lines, size=100):
    """A client that sends lines of size bytes as fast as it may, on a thread
    of its own; returns the thread and the count of replies it got."""
    s = tool.client()
    if tool.read_exactly(s, len(tool.GREETING)) != tool.GREETING:
        raise tool.Failure("no greeting")
    replies = [0]

    def send():
        try:
            s.sendall(b"".join(b"%0*d\n" % (size - 1, i) for i in range(lines)))
        except OSError:
            pass

    def count():
        s.settimeout(120)
        got = 0
        try:
            while chunk := s.recv(65536):
                got += len(chunk)
                replies[0] = got // len(OK)
        except OSError:
            pass

    threads = [threading.Thread(target=send, daemon=True), threading.Thread(target=count, daemon=True)]
    for thread in threads:
        thread.start()
    return threads, replies


def stopped(process, timeout=60):
    """The status and the seconds from now until the program has ended."""
    start = time.monotonic()
    status = tool.wait(process, timeout)
    return status, time.monotonic() - start


def unread_terminal(program):
    master, slave = pty.openpty()
    process = tool.start(program, stdout=slave, stderr=subprocess.PIPE)
    os.close(slave)
    try:
        threads, replies = flood(50000)
        # Until the terminal is full and the clients are held.
        time.sleep(1.5)
        process.send_signal(signal.SIGTERM)
        status, seconds = stopped(process)
        errors = process.stderr.read()
    finally:
        tool.end(process, master)
    if status != 0:
        raise tool.Failure(f"exit status {status}, expected 0")
    match = UNWRITTEN.search(errors)
    if match is None:
        raise tool.Failure(f"standard error does not count the rows not written: {errors!r}")
    return f"SIGTERM to exit {seconds:.2f} s, {replies[0]} acknowledged, {match[1].decode()} not written"


def unread_error_output(program):
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
    # Full before the program says a word.
    os.set_blocking(write_end, False)
    try:
        while True:
            os.write(write_end, b"e" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(write_end, True)
    process = tool.start(program, stderr=write_end, limits=[(resource.RLIMIT_NOFILE, 64)])
    os.close(write_end)
    try:
        for round in range(2):
            sockets = [tool.client() for _ in range(80)]
            refused = 0
            for i, s in enumerate(sockets):
                head = tool.read_exactly(s, len(tool.GREETING))
                if head == tool.GREETING:
                    continue
                rest = tool.read_all(s)
                if rest is None or head + rest != tool.TOO_MANY:
                    raise tool.Failure(f"round {round}, client {i}: neither greeted nor refused: {head!r}")
                refused += 1
            if refused == 0:
                raise tool.Failure("the descriptor limit did not bite")
            for s in sockets:
                s.close()
            if not tool.eventually(tool.connects, 30):
                raise tool.Failure(f"round {round}: no greeting once the clients had gone")
        process.send_signal(signal.SIGTERM)
        status, seconds = stopped(process)
    finally:
        tool.end(process, read_end)
    if status != 0:
        raise tool.Failure(f"exit status {status}, expected 0")
    return f"SIGTERM to exit {seconds:.2f} s"


def reader_goes_away(program, sends_after=True):
    """sends_after: the client goes on sending once the reader has gone;
    else it waits for the run to end first, which it does with nothing to
    write: then not one line more is acknowledged."""
    read_end, write_end = os.pipe()
    process = tool.start(program, stdout=write_end, stderr=subprocess.PIPE)
    os.close(write_end)
    s = tool.client()
    s.settimeout(20)
    acknowledged = 0
    try:
        if tool.read_exactly(s, len(tool.GREETING)) != tool.GREETING:
            raise tool.Failure("no greeting")

        def exchange(number):
            s.sendall(line(number))
            return tool.read_exactly(s, len(OK)) == OK

        for number in range(5):
            if not exchange(number):
                raise tool.Failure(f"line {number} was not acknowledged")
            acknowledged += 1
        rows = b""
        while rows.count(b"\n") < 5:
            rows += os.read(read_end, 4096)
        if rows != b"".join(line(number) for number in range(5)):
            raise tool.Failure(f"the five rows are not the five lines: {rows!r}")
        # Gone: nothing written from now on reaches anyone.
        os.close(read_end)
        read_end = -1
        if not sends_after:
            stopped(process)
        number = 5
        try:
            while exchange(number):
                acknowledged += 1
                number += 1
        except OSError:
            pass
        status, _ = stopped(process)
        errors = process.stderr.read()
    finally:
        s.close()
        tool.end(process, read_end)
    if status != 1:
        raise tool.Failure(f"exit status {status}, expected 1")
    match = CLOSED.search(errors)
    if match is None:
        raise tool.Failure(f"standard error does not say that standard output was closed: {errors!r}")
    # Every acknowledged line is one of the five rows read, or counted.
    if acknowledged != 5 + int(match[1]):
        raise tool.Failure(f"{acknowledged} acknowledged, 5 written and {match[1].decode()} counted")
    if not sends_after and acknowledged != 5:
        raise tool.Failure(f"{acknowledged - 5} acknowledged after the reader went")
    return f"{acknowledged - 5} acknowledged after the reader went, all counted"


# A reader of standard output in a process of its own, so that neither the
# clients' threads nor the interpreter's lock delay it: reads at most BYTES at
# a time, sleeps PAUSE seconds after each read, and writes what it read to its
# own standard output once its input ends, or once it is told (SIGUSR1) to
# read on at full speed.
SLOW_READER = """
import os, signal, sys, time
size, pause = int(sys.argv[1]), float(sys.argv[2])
fast = []
signal.signal(signal.SIGUSR1, lambda *_: fast.append(True))
output = bytearray()
while chunk := os.read(0, size if not fast else 1 << 20):
    output.extend(chunk)
    if not fast:
        time.sleep(pause)
sys.stdout.buffer.write(output)
"""


def slow_reader(read_end, size, pause):
    return subprocess.Popen([sys.executable, "-c", SLOW_READER, str(size), str(pause)], stdin=read_end,
                            stdout=subprocess.PIPE)


def slow_reader_at_close(program):
    read_end, write_end = os.pipe()
    fcntl.fcntl(read_end, F_SETPIPE_SZ, 4096)
    process = tool.start(program, stdout=write_end, stderr=subprocess.PIPE)
    os.close(write_end)
    # A KiB every tenth of a second, never a whole page at once: the pipe
    # never polls writable, and the close must see the reader take bytes.
    # A tenth of the second the close waits for progress.
    reader = slow_reader(read_end, 1024, 0.1)
    os.close(read_end)
    lines = 400
    try:
        threads, replies = flood(lines, size=40)
        if not tool.eventually(lambda: replies[0] == lines, 60):
            raise tool.Failure(f"{replies[0]} of {lines} lines acknowledged")
        process.send_signal(signal.SIGTERM)
        status, seconds = stopped(process, 120)
        errors = process.stderr.read()
        output, _ = reader.communicate(timeout=120)
    finally:
        if reader.poll() is None:
            reader.kill()
        tool.end(process)
    if status != 0:
        raise tool.Failure(f"exit status {status}, expected 0")
    if UNWRITTEN.search(errors):
        raise tool.Failure(f"the close gave up on a reader that was reading: {errors!r}")
    expected = b"".join(b"%039d\n" % i for i in range(lines))
    if output != expected:
        raise tool.Failure(f"{len(output)} bytes of rows, {len(expected)} expected")
    return f"{lines} rows written in {seconds:.1f} s of close"


def slow_reader_is_reading(program):
    read_end, write_end = os.pipe()
    process = tool.start(program, stdout=write_end, stderr=subprocess.PIPE)
    os.close(write_end)
    # About 128 KB a second, a page each 1/32 s: far slower than the flood,
    # never stopped, and never idle for more than a thirtieth of the second
    # after which a reader is said not to read.
    reader = slow_reader(read_end, 4096, 1 / 32)
    os.close(read_end)
    try:
        threads, replies = flood(200000)
        # The clients are held for standard output long past a second.
        time.sleep(4)
        process.send_signal(signal.SIGTERM)
        # Reads on at full speed, so that the close ends soon.
        reader.send_signal(signal.SIGUSR1)
        reader.communicate(timeout=120)
        status, _ = stopped(process)
        errors = process.stderr.read()
    finally:
        if reader.poll() is None:
            reader.kill()
        tool.end(process)
    if status != 0:
        raise tool.Failure(f"exit status {status}, expected 0")
    if b"not being read" in errors:
        raise tool.Failure(f"a reader that reads was said not to: {errors!r}")
    return f"{replies[0]} acknowledged while it read"


def list_never_fills(program):
    if os.environ.get("VINTREL_SANITIZED") == "1":
        return "skipped: a sanitizer's shadow memory does not fit under the limit"
    # A budget of 128 MiB; the rows sent are half as much again.
    limit = 256 << 20
    process = tool.start(program, stderr=subprocess.PIPE, limits=[(resource.RLIMIT_DATA, limit)])
    lines = 12800
    try:
        threads, replies = flood(lines, size=16384)
        acknowledged = tool.eventually(lambda: replies[0] == lines, 120)
        process.send_signal(signal.SIGTERM)
        status, _ = stopped(process)
        errors = process.stderr.read()
    finally:
        tool.end(process)
    if not acknowledged:
        raise tool.Failure(f"{replies[0]} of {lines} lines acknowledged; standard error: {errors!r}")
    if status != 0:
        raise tool.Failure(f"exit status {status}, expected 0")
    if b"List full" in errors:
        raise tool.Failure(f"the list filled: {errors!r}")
    return f"{lines * 16384 >> 20} MiB of rows under a budget of {limit >> 21} MiB"


def main():
    program = sys.argv[1]
    return tool.run_cases([
        ("standard output a terminal nobody reads: SIGTERM ends the run and counts",
         lambda: unread_terminal(program)),
        ("standard error a full pipe nobody reads, 64 descriptors: clients greeted or refused, SIGTERM ends it",
         lambda: unread_error_output(program)),
        ("standard output's reader goes after five rows: status 1, every acknowledged line written or counted",
         lambda: reader_goes_away(program)),
        ("standard output's reader goes while nothing is written: the run ends, nothing more acknowledged",
         lambda: reader_goes_away(program, sends_after=False)),
        ("a reader of about 10 KB/s, a KiB at a time, at close: every row written",
         lambda: slow_reader_at_close(program)),
        ("a reader of 128 KB/s is not said to be not reading", lambda: slow_reader_is_reading(program)),
        ("rows standard output has taken are not kept: the list never fills", lambda: list_never_fills(program)),
    ])


if __name__ == "__main__":
    sys.exit(main())
