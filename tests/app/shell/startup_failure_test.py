"""The program, started while TCP port 50499 is taken, never shows its window,
reports the failure and exits with status 1: without a display on standard
error, naming the port; with one in an "Application Error" box, dismissed
with Enter.

    python3 startup_failure_test.py <VintrelTest>
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import time

import tool_process as tool


def take_port():
    """A listening socket, the way a second copy of the tool finds the port
    taken; None if something else holds it already, which takes it all the
    same."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("0.0.0.0", tool.PORT))
        s.listen(1)
        return s
    except OSError:
        s.close()
        return None


def offscreen(program):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    done = subprocess.run([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    stderr = done.stderr.decode("utf-8", "replace")
    if done.returncode != 1:
        raise tool.Failure(f"exit status {done.returncode}, expected 1; standard error: {stderr!r}")
    lines = stderr.splitlines()
    # Qt may write notes of its own before the report.
    first = next((i for i, line in enumerate(lines) if line.startswith("Exception ")), None)
    if first is None:
        raise tool.Failure(f"no report of the failure: {stderr!r}")
    if not re.fullmatch(r"Exception EIdCouldNotBindSocket in module VintrelTest at [0-9A-F]{8}\.", lines[first]):
        raise tool.Failure(f"the report's first line does not name the failure: {lines[first]!r}")
    if first + 1 >= len(lines) or lines[first + 1] != "Could not bind socket. Address and port are already in use.":
        raise tool.Failure("the report's second line is not the failure's message")
    # One more line names the port and how to see who holds it.
    port = tool.PORT
    if not re.search(rf"port {port}.*another copy of VintrelTest, or another program.*ss -ltnp 'sport = :{port}'",
                     stderr):
        raise tool.Failure(f"no line names port {port}, the likely cause and how to see who holds it")


def xdotool(*arguments, timeout=30):
    return subprocess.run(["xdotool", *arguments], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          timeout=timeout).stdout.decode().split()


def on_display(program):
    if not tool.on_virtual_display() or shutil.which("xdotool") is None:
        return "skipped: xvfb-run or xdotool is missing"
    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
    process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        boxes = xdotool("search", "--sync", "--onlyvisible", "--name", "^Application Error$")
        if not boxes:
            raise tool.Failure('no "Application Error" box appeared')
        if xdotool("search", "--name", "Vintrel plugin test", timeout=10):
            raise tool.Failure("the main window was made")
        # The box may take a moment to get the keyboard focus: press until
        # the program has gone.
        for _ in range(10):
            xdotool("windowfocus", boxes[0], "key", "Return")
            if tool.eventually(lambda: process.poll() is not None, timeout=1):
                break
        status = tool.wait(process, timeout=5)
        if status != 1:
            raise tool.Failure(f"exit status {status}, expected 1")
    finally:
        tool.end(process)


if __name__ == "__main__":
    program = sys.argv[1]
    tool.run_under_virtual_display_once(sys.argv)
    holder = take_port()
    if holder is None:
        print(f"note: port {tool.PORT} was already taken by another process")
    sys.exit(tool.run_cases([
        ("without a display: the report on standard error", lambda: offscreen(program)),
        ("with a display: the Application Error box", lambda: on_display(program)),
    ]))
