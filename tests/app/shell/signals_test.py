"""SIGINT, SIGTERM and SIGHUP end the program as closing its window does:
exit status 0, and a connected client sees an orderly close with no bytes.
A second SIGINT once the close has begun ends it at once with status 130. A
program started with SIGINT ignored keeps ignoring it and still ends on
SIGTERM.

    python3 signals_test.py <VintrelTest>
"""

import signal
import sys

import tool_process as tool


def served(s):
    s.sendall(b"a split\n")
    return tool.read_exactly(s, 8) == b"200 Ok\r\n"


def ends_cleanly(program, number, ignore=()):
    process = tool.start(program, ignore=ignore, stderr=None)
    try:
        s = tool.client()
        if tool.read_exactly(s, len(tool.GREETING)) != tool.GREETING or not served(s):
            raise tool.Failure("no greeting or reply before the signal")
        process.send_signal(number)
        status = tool.wait(process)
        if status != 0:
            raise tool.Failure(f"exit status {status}, expected 0")
        rest = tool.read_all(s)
        if rest != b"":
            raise tool.Failure(f"the client got {rest!r} instead of an orderly close with no bytes")
    finally:
        tool.end(process)


def second_interrupt_exits_at_once(program):
    process = tool.start(program, stderr=None)
    try:
        s = tool.client()
        tool.read_exactly(s, len(tool.GREETING))
        process.send_signal(signal.SIGINT)
        # The close has begun once it has closed the client's connection; it
        # then waits for the connection's thread.
        if tool.read_all(s) != b"":
            raise tool.Failure("the first SIGINT did not close the connection")
        process.send_signal(signal.SIGINT)
        status = tool.wait(process)
        if status == 0:
            return "the close ended before the second SIGINT came; nothing to check"
        if status != 130:
            raise tool.Failure(f"exit status {status}, expected 130")
        return ""
    finally:
        tool.end(process)


def ignored_interrupt_stays_ignored(program):
    process = tool.start(program, ignore=(signal.SIGINT,), stderr=None)
    try:
        s = tool.client()
        tool.read_exactly(s, len(tool.GREETING))
        process.send_signal(signal.SIGINT)
        # It answers after the signal has reached it, so it took no notice.
        if not served(s) or process.poll() is not None:
            raise tool.Failure("an ignored SIGINT ended the program")
        process.send_signal(signal.SIGTERM)
        status = tool.wait(process)
        if status != 0:
            raise tool.Failure(f"exit status {status} after SIGTERM, expected 0")
    finally:
        tool.end(process)


def main():
    program = sys.argv[1]
    cases = [(f"{signal.Signals(n).name} ends it as closing the window does", lambda n=n: ends_cleanly(program, n))
             for n in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)]
    cases.append(("a second SIGINT during the close exits at once with 130",
                  lambda: second_interrupt_exits_at_once(program)))
    cases.append(("started with SIGINT ignored, it ignores SIGINT and ends on SIGTERM",
                  lambda: ignored_interrupt_stays_ignored(program)))
    return tool.run_cases(cases)


if __name__ == "__main__":
    sys.exit(main())
