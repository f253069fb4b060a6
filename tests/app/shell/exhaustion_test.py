"""The program out of descriptors, then out of threads: every client it
cannot serve gets the 300 reply and a close instead of hanging, standard
error says what ran out at most once a second with the number refused,
service resumes once clients go, and nothing leaks.

    python3 exhaustion_test.py <VintrelTest>
"""

import os
import re
import resource
import signal
import sys
import threading
import time

import tool_process as tool

REPORT = re.compile(rb"Split receiver: out of (.+) \((.+)\); (\d+) clients? refused since the last report")
NOBODY = 65534


class Collected:
    """The program's standard error, read as it comes so that it never blocks."""

    def __init__(self, stream):
        self.data = b""
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for chunk in iter(lambda: stream.read1(4096), b""):
            self.data += chunk


def settled(pid):
    """Descriptors and threads once nothing has changed for a while."""
    last = None
    for _ in range(100):
        now = (tool.proc_count(pid, "fd"), tool.proc_count(pid, "task"))
        if now == last:
            return now
        last = now
        time.sleep(0.2)
    return last


def flood(program, clients, what, limits, user=None):
    process = tool.start(program, limits=limits, user=user)
    errors = Collected(process.stderr)
    try:
        idle = settled(process.pid)
        start = time.monotonic()
        sockets = [tool.client() for _ in range(clients)]
        greeted = refused = 0
        for i, s in enumerate(sockets):
            head = tool.read_exactly(s, len(tool.GREETING))
            if head == tool.GREETING:
                greeted += 1
                continue
            rest = tool.read_all(s)
            if rest is None:
                raise tool.Failure(f"client {i} was left hanging after {head!r}")
            if head + rest != tool.TOO_MANY:
                raise tool.Failure(f"client {i} got {head + rest!r}")
            refused += 1
        seconds = time.monotonic() - start
        if refused == 0:
            raise tool.Failure(f"all {clients} clients were served: the limit did not bite")

        for s in sockets:
            s.close()
        if not tool.eventually(lambda: settled(process.pid) == idle, 30):
            raise tool.Failure(f"descriptors and threads {settled(process.pid)}, {idle} before the flood")
        if not tool.connects():
            raise tool.Failure("no greeting once the clients had gone")

        process.send_signal(signal.SIGTERM)
        status = tool.wait(process)
        errors.thread.join(10)
        if status != 0:
            raise tool.Failure(f"exit status {status}")
        lines = [m for m in map(REPORT.search, errors.data.splitlines()) if m]
        if not lines:
            raise tool.Failure(f"nothing on standard error: {errors.data!r}")
        if any(m.group(1) != what for m in lines):
            raise tool.Failure(f"lines name {sorted({m.group(1) for m in lines})!r}, expected {what!r}")
        told = sum(int(m.group(3)) for m in lines)
        if told != refused:
            raise tool.Failure(f"{refused} refused, the lines tell of {told}")
        if len(lines) > seconds + 2:
            raise tool.Failure(f"{len(lines)} lines in {seconds:.1f} s: more than one a second")
        return f"{greeted} greeted, {refused} refused, {len(lines)} line(s): {lines[0].group(0).decode()}"
    finally:
        tool.end(process)


def out_of_descriptors(program):
    return flood(program, 90, b"file descriptors", [(resource.RLIMIT_NOFILE, 64)])


def out_of_threads(program):
    # Only a user other than root is held to RLIMIT_NPROC, and it counts every
    # thread of that user: leave room for what the idle program runs.
    if os.geteuid() != 0:
        return "SKIP: needs root to run the program as another user"
    try:
        process = tool.start(program, user=NOBODY)
    except PermissionError:
        return "SKIP: the program's files cannot be run as nobody here"
    threads = settled(process.pid)[1]
    process.send_signal(signal.SIGTERM)
    tool.wait(process)
    return flood(program, 40, b"threads", [(resource.RLIMIT_NPROC, threads + 8)], user=NOBODY)


def main():
    program = sys.argv[1]
    return tool.run_cases([("out of descriptors", lambda: out_of_descriptors(program)),
                           ("out of threads", lambda: out_of_threads(program))])


if __name__ == "__main__":
    sys.exit(main())
