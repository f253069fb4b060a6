"""Without a display, standard output is the record of every acknowledged
line. SIGTERM in the middle of a flood still writes every line a client got
"200 Ok" for, as whole rows, in each client's order: to a file, and to a pipe
read slowly. A reader that never reads does not hold the close up for good,
nor does a second SIGINT or SIGTERM wait for one that reads on slowly; either
way standard error says how many rows were not written.

    python3 headless_close_test.py <VintrelTest>
"""

import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import tool_process as tool

CLIENTS = 4
OK = b"200 Ok\r\n"
ROW = re.compile(rb"c(\d+) (\d+) x+")
UNWRITTEN = re.compile(rb"VintrelTest: (\d+) acknowledged rows? (?:was|were) not written to standard output\.")


def line(client, number):
    return b"c%d %d %s\n" % (client, number, b"x" * 40)


class Flood:
    """CLIENTS connections, each sending numbered lines as fast as the program
    reads them and counting the replies, until the program closes them."""

    def __init__(self):
        self.acknowledged = [0] * CLIENTS
        self.threads = []
        for client in range(CLIENTS):
            s = tool.client()
            if tool.read_exactly(s, len(tool.GREETING)) != tool.GREETING:
                raise tool.Failure("no greeting")
            self.threads.append(threading.Thread(target=self._send, args=(s, client), daemon=True))
            self.threads.append(threading.Thread(target=self._count, args=(s, client), daemon=True))
        for thread in self.threads:
            thread.start()

    @staticmethod
    def _send(s, client):
        number = 0
        try:
            while True:
                batch = b"".join(line(client, number + i) for i in range(500))
                s.sendall(batch)
                number += 500
        except OSError:
            pass

    def _count(self, s, client):
        s.settimeout(120)
        got = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
                whole = len(got) // len(OK)
                self.acknowledged[client] += whole
                got = got[whole * len(OK):]
        except OSError:
            pass

    def join(self):
        for thread in self.threads:
            thread.join(120)
            if thread.is_alive():
                raise tool.Failure("a client was not closed by the program")


def check_rows(output, acknowledged, complete):
    """The output is whole rows, each client's in order from its first; with
    complete, each client's acknowledged lines are all there. Returns the
    rows per client."""
    if output and not output.endswith(b"\n"):
        raise tool.Failure(f"standard output ends in a partial row: {output[-60:]!r}")
    seen = [0] * CLIENTS
    for row in output.split(b"\n")[:-1]:
        match = ROW.fullmatch(row)
        if match is None:
            raise tool.Failure(f"a row that is not a whole line sent: {row[:80]!r}")
        client, number = int(match[1]), int(match[2])
        if number != seen[client]:
            raise tool.Failure(f"client {client}: row {number} where {seen[client]} was due")
        seen[client] += 1
    if complete:
        for client in range(CLIENTS):
            if seen[client] < acknowledged[client]:
                raise tool.Failure(f"client {client}: {acknowledged[client]} lines acknowledged, "
                                   f"{seen[client]} written")
    return seen


def terminate_during_flood(process, flood):
    # Long enough for the flood to fill what it can; not a measurement.
    time.sleep(1.5)
    process.send_signal(signal.SIGTERM)


def read_slowly(read_end, chunk_size, pause):
    """Reads the pipe on a thread of its own, chunk_size bytes at a time
    with a pause after each; returns what it has read so far and the thread."""
    output = bytearray()

    def read():
        while True:
            chunk = os.read(read_end, chunk_size)
            if not chunk:
                return
            output.extend(chunk)
            time.sleep(pause)

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    return output, reader


def to_a_file(program):
    with tempfile.TemporaryFile() as out:
        process = tool.start(program, stdout=out, stderr=None)
        try:
            flood = Flood()
            terminate_during_flood(process, flood)
            status = tool.wait(process)
            flood.join()
        finally:
            tool.end(process)
        if status != 0:
            raise tool.Failure(f"exit status {status}, expected 0")
        out.seek(0)
        seen = check_rows(out.read(), flood.acknowledged, complete=True)
        return f"{sum(flood.acknowledged)} acknowledged, {sum(seen)} written"


def to_a_slow_reader(program):
    read_end, write_end = os.pipe()
    process = tool.start(program, stdout=write_end, stderr=None)
    os.close(write_end)
    # About 2 MB/s: far slower than the flood.
    output, reader = read_slowly(read_end, 20000, 0.01)
    try:
        flood = Flood()
        terminate_during_flood(process, flood)
        status = tool.wait(process, timeout=240)
        flood.join()
        reader.join(60)
    finally:
        tool.end(process, read_end)
    if status != 0:
        raise tool.Failure(f"exit status {status}, expected 0")
    seen = check_rows(bytes(output), flood.acknowledged, complete=True)
    return f"{sum(flood.acknowledged)} acknowledged, {sum(seen)} written"


def to_a_reader_that_never_reads(program):
    read_end, write_end = os.pipe()
    process = tool.start(program, stdout=write_end, stderr=subprocess.PIPE)
    os.close(write_end)
    try:
        flood = Flood()
        terminate_during_flood(process, flood)
        # The program gives up on the reader by itself; the pipe is read only
        # once it has gone.
        status = tool.wait(process)
        errors = process.stderr.read()
        flood.join()
        output = b""
        while chunk := os.read(read_end, 1 << 20):
            output += chunk
    finally:
        tool.end(process, read_end)
    if status != 0:
        raise tool.Failure(f"exit status {status}, expected 0")
    match = UNWRITTEN.search(errors)
    if match is None:
        raise tool.Failure(f"standard error does not count the rows not written: {errors!r}")
    seen = check_rows(output, flood.acknowledged, complete=False)
    if sum(seen) + int(match[1]) < sum(flood.acknowledged):
        raise tool.Failure(f"{sum(flood.acknowledged)} acknowledged, but {sum(seen)} written "
                           f"and {int(match[1])} counted as not written")
    return f"{sum(seen)} written, {int(match[1])} not"


def second_signal_gives_up(program, number, expected_status):
    read_end, write_end = os.pipe()
    process = tool.start(program, stdout=write_end, stderr=subprocess.PIPE)
    os.close(write_end)
    # So slow that writing what is left would take many minutes, but never
    # stopped.
    output, reader = read_slowly(read_end, 4096, 0.2)
    try:
        flood = Flood()
        terminate_during_flood(process, flood)
        # The close has begun once every client has been closed.
        flood.join()
        process.send_signal(number)
        status = tool.wait(process)
        errors = process.stderr.read()
    finally:
        tool.end(process)
    reader.join(60)
    os.close(read_end)
    if status != expected_status:
        raise tool.Failure(f"exit status {status}, expected {expected_status}")
    match = UNWRITTEN.search(errors)
    if match is None:
        raise tool.Failure(f"standard error does not count the rows not written: {errors!r}")
    seen = check_rows(bytes(output), flood.acknowledged, complete=False)
    if sum(seen) + int(match[1]) < sum(flood.acknowledged):
        raise tool.Failure(f"{sum(flood.acknowledged)} acknowledged, but {sum(seen)} written "
                           f"and {int(match[1])} counted as not written")
    return f"{sum(seen)} written, {int(match[1])} not"


def main():
    program = sys.argv[1]
    return tool.run_cases([
        ("SIGTERM during a flood writes every acknowledged line to a file", lambda: to_a_file(program)),
        ("SIGTERM during a flood writes every acknowledged line to a slow reader",
         lambda: to_a_slow_reader(program)),
        ("a reader that never reads: the close gives up and counts what it left",
         lambda: to_a_reader_that_never_reads(program)),
        ("a second SIGTERM gives up on a slow reader", lambda: second_signal_gives_up(program, signal.SIGTERM, 0)),
        ("a second SIGINT gives up on a slow reader, status 130",
         lambda: second_signal_gives_up(program, signal.SIGINT, 130)),
    ])


if __name__ == "__main__":
    sys.exit(main())
