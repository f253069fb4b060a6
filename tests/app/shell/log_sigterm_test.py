"""Log to File in the real program, on a virtual display: Ctrl+L and a file
picked in the dialog start the log; SIGTERM in the middle of a flood from
several clients ends the program with status 0, and the log holds every line
a client had its reply for, each client's once and in its order. A named
pipe that nothing reads, picked as the log's file, is refused with a box
while the window goes on, and SIGTERM ends the program. A named pipe read
slowly at close: a second SIGTERM or Ctrl+C gives the log up, and standard
error says how many acknowledged rows it did not get.

    python3 log_sigterm_test.py <VintrelTest>
"""

import fcntl
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import tool_process as tool

CLIENTS = 4
NOT_LOGGED = re.compile(rb"VintrelTest: (\d+) acknowledged rows? (?:was|were) not logged to (.*)\.")
LINE = re.compile(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\t#\d+\tclient (\d+) line (\d+)$")


def xdotool(*arguments, timeout=30):
    return subprocess.run(["xdotool", *arguments], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          timeout=timeout).stdout.decode().split()


def start_log(path):
    """Ctrl+L at the window, then the path typed into the dialog."""
    windows = xdotool("search", "--sync", "--onlyvisible", "--name", "^Vintrel plugin test$")
    if not windows:
        raise tool.Failure("no window")
    for _ in range(10):
        xdotool("windowfocus", "--sync", windows[0], "key", "ctrl+l")
        dialogs = xdotool("search", "--onlyvisible", "--name", "^Log to File", timeout=10)
        if dialogs or tool.eventually(lambda: bool(xdotool("search", "--onlyvisible", "--name", "^Log to File")),
                                      timeout=2):
            break
    dialogs = xdotool("search", "--sync", "--onlyvisible", "--name", "^Log to File")
    for _ in range(10):
        xdotool("windowfocus", "--sync", dialogs[0], "key", "ctrl+a")
        xdotool("type", "--delay", "1", path)
        xdotool("key", "Return")
        # The log opens its file as it starts.
        if tool.eventually(lambda: os.path.exists(path), timeout=2):
            return
    raise tool.Failure("the log did not start through the dialog")


class Client:
    """Sends numbered lines until the program closes, and counts replies."""

    def __init__(self, number):
        self.number = number
        self.acknowledged = 0
        self.socket = tool.client()
        self.threads = [threading.Thread(target=self.send), threading.Thread(target=self.read)]
        for thread in self.threads:
            thread.start()

    def send(self):
        try:
            for first in range(0, 10**9, 1000):
                self.socket.sendall(b"".join(b"client %d line %d\n" % (self.number, i)
                                             for i in range(first, first + 1000)))
        except OSError:
            pass

    def read(self):
        received = 0
        self.socket.settimeout(60)
        try:
            while True:
                chunk = self.socket.recv(65536)
                if not chunk:
                    break
                received += len(chunk)
                if received > len(tool.GREETING):
                    self.acknowledged = (received - len(tool.GREETING)) // 8
        except OSError:
            pass
        self.socket.shutdown(socket.SHUT_RDWR)

    def join(self):
        for thread in self.threads:
            thread.join()
        self.socket.close()


def sigterm_mid_flood(program):
    if not tool.on_virtual_display() or shutil.which("xdotool") is None:
        return "skipped: xvfb-run or xdotool is missing"
    with tempfile.TemporaryDirectory() as home:
        path = os.path.join(home, "flood.log")
        process = tool.start(program, platform="xcb", stderr=subprocess.DEVNULL,
                             environment={"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config")})
        clients = []
        try:
            start_log(path)
            clients = [Client(c) for c in range(CLIENTS)]
            time.sleep(1.5)
            process.send_signal(signal.SIGTERM)
            status = tool.wait(process)
            for client in clients:
                client.join()
            if status != 0:
                raise tool.Failure(f"exit status {status}, expected 0")
            logged = [0] * CLIENTS
            with open(path, "rb") as log:
                for line in log.read().split(b"\n")[:-1]:
                    match = LINE.match(line)
                    if not match:
                        raise tool.Failure(f"a line not in the log's form: {line[:80]!r}")
                    client, number = int(match.group(1)), int(match.group(2))
                    if number != logged[client]:
                        raise tool.Failure(f"client {client}: line {number} where {logged[client]} was due")
                    logged[client] += 1
            acknowledged = [client.acknowledged for client in clients]
            if sum(acknowledged) == 0:
                raise tool.Failure("no line was acknowledged before the signal")
            missing = sum(max(0, a - n) for a, n in zip(acknowledged, logged))
            if missing:
                raise tool.Failure(f"{missing} acknowledged lines are missing from the log "
                                   f"(acknowledged {acknowledged}, logged {logged})")
            return f"{sum(acknowledged)} lines acknowledged, all in the log"
        finally:
            tool.end(process)
            for client in clients:
                client.join()


def environment(home):
    return {"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config")}


def pipe_nothing_reads(program):
    if not tool.on_virtual_display() or shutil.which("xdotool") is None:
        return "skipped: xvfb-run or xdotool is missing"
    with tempfile.TemporaryDirectory() as home:
        path = os.path.join(home, "pipe.log")
        os.mkfifo(path)
        process = tool.start(program, platform="xcb", stderr=subprocess.DEVNULL, environment=environment(home))
        try:
            start_log(path)
            # The box that refuses the pipe shows only while the window's
            # loop turns.
            if not tool.eventually(lambda: bool(xdotool("search", "--onlyvisible", "--name", "^Log to File$")),
                                   timeout=30):
                raise tool.Failure("no box refused the named pipe")
            process.send_signal(signal.SIGTERM)
            status = tool.wait(process)
            if status != 0:
                raise tool.Failure(f"exit status {status}, expected 0")
            return "refused with a box; SIGTERM ended it"
        finally:
            tool.end(process)


# Reads a page from standard input, then sleeps a fifth of a second: about
# 20 KB a second, far slower than a flood; what it read goes to its standard
# output at the end. Until the pipe has had a writer, it reads as ended.
SLOW_READER = """
import os, sys, time
output = bytearray()
while (chunk := os.read(0, 4096)) or not output:
    output.extend(chunk)
    time.sleep(0.2)
sys.stdout.buffer.write(output)
"""


def slow_pipe_at_close(program, second, expected_status):
    if not tool.on_virtual_display() or shutil.which("xdotool") is None:
        return "skipped: xvfb-run or xdotool is missing"
    with tempfile.TemporaryDirectory() as home:
        path = os.path.join(home, "slow.log")
        os.mkfifo(path)
        # Open before the program opens it, so that it has a reader.
        read_end = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        fcntl.fcntl(read_end, fcntl.F_SETFL, fcntl.fcntl(read_end, fcntl.F_GETFL) & ~os.O_NONBLOCK)
        reader = subprocess.Popen([sys.executable, "-c", SLOW_READER], stdin=read_end, stdout=subprocess.PIPE)
        os.close(read_end)
        process = tool.start(program, platform="xcb", stderr=subprocess.PIPE, environment=environment(home))
        clients = []
        try:
            start_log(path)
            clients = [Client(c) for c in range(CLIENTS)]
            time.sleep(1.5)
            process.send_signal(signal.SIGTERM)
            # The receiver has closed every connection: the log's close comes
            # next, the main thread's work of a moment.
            for client in clients:
                client.join()
            time.sleep(2)
            if process.poll() is not None:
                raise tool.Failure(f"the close ended before a second signal, status {process.returncode}: "
                                   f"{process.stderr.read()!r}, read {len(reader.communicate(timeout=60)[0])}, "
                                   f"acknowledged {sum(client.acknowledged for client in clients)}")
            process.send_signal(second)
            status = tool.wait(process, 60)
            errors = process.stderr.read()
            output, _ = reader.communicate(timeout=60)
        finally:
            if reader.poll() is None:
                reader.kill()
            tool.end(process)
            for client in clients:
                client.join()
        if status != expected_status:
            raise tool.Failure(f"exit status {status}, expected {expected_status}")
        lines = output.split(b"\n")[:-1]
        acknowledged = sum(client.acknowledged for client in clients)
        said = NOT_LOGGED.search(errors)
        if not said:
            raise tool.Failure(f"standard error did not say what the log did not get: {errors!r}")
        not_logged = int(said.group(1))
        if said.group(2) != os.fsencode(path):
            raise tool.Failure(f"not logged to {said.group(2)!r}, expected {path}")
        if len(lines) + not_logged < acknowledged:
            raise tool.Failure(f"{acknowledged} acknowledged, {len(lines)} logged and {not_logged} said not logged")
        return f"{acknowledged} acknowledged, {len(lines)} logged, {not_logged} said not logged"


if __name__ == "__main__":
    program = sys.argv[1]
    tool.run_under_virtual_display_once(sys.argv)
    sys.exit(tool.run_cases([
        ("SIGTERM mid-flood: every acknowledged line in the log", lambda: sigterm_mid_flood(program)),
        ("a named pipe nothing reads as the log's file: a box, and SIGTERM ends the program",
         lambda: pipe_nothing_reads(program)),
        ("a slow named pipe at close, a second SIGTERM: the log given up, the rows it did not get said",
         lambda: slow_pipe_at_close(program, signal.SIGTERM, 0)),
        ("a slow named pipe at close, Ctrl+C: the log given up, status 130, the rows it did not get said",
         lambda: slow_pipe_at_close(program, signal.SIGINT, 130)),
    ]))
