"""The real program as a child process, driven from outside as a user would:
started on the offscreen platform, reached over loopback on its fixed port."""

import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import time

PORT = 50499
GREETING = b"200 Welcome\r\n"
TOO_MANY = b"300 Too many connections. Try again later.\r\n"


class Failure(Exception):
    pass


def start(program, limits=(), user=None, ignore=(), stderr=subprocess.PIPE, stdout=subprocess.DEVNULL,
          unset=(), platform="offscreen", environment=None):
    """Starts the program and waits until it greets on PORT. limits: pairs of
    (resource, value) set as both soft and hard limit; user: uid to run as;
    ignore: signals the program starts with ignored; unset: environment
    variables it starts without; platform: Qt's platform ("xcb" for the
    virtual display of run_under_virtual_display_once), None to leave the
    choice to the program; environment: more variables it starts with."""
    if connects():
        raise Failure(f"port {PORT} is taken before the start")

    def prepare():
        for number in ignore:
            signal.signal(number, signal.SIG_IGN)
        for which, value in limits:
            resource.setrlimit(which, (value, value))
        if user is not None:
            os.setgroups([])
            os.setgid(user)
            os.setuid(user)

    env = dict(os.environ, **(environment or {}))
    if platform is None:
        env.pop("QT_QPA_PLATFORM", None)
    else:
        env["QT_QPA_PLATFORM"] = platform
    for name in unset:
        env.pop(name, None)
    if user is not None:
        env["XDG_RUNTIME_DIR"] = "/tmp"
        env["HOME"] = "/tmp"
    process = subprocess.Popen([program], env=env, stdout=stdout, stderr=stderr,
                               preexec_fn=prepare)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise Failure(f"the program ended before it listened, status {process.returncode}")
        if connects():
            return process
        time.sleep(0.05)
    process.kill()
    raise Failure("the program did not listen within 60 s")


VIRTUAL_DISPLAY = "VINTREL_TEST_VIRTUAL_DISPLAY"


def run_under_virtual_display_once(argv):
    """Runs this test script again under Xvfb, so that its cases can start
    the program with a window too; on_virtual_display() tells whether they
    can. Without xvfb-run the script goes on as it is."""
    if VIRTUAL_DISPLAY in os.environ or shutil.which("xvfb-run") is None:
        return
    os.environ[VIRTUAL_DISPLAY] = "1"
    sys.stdout.flush()
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", sys.executable] + argv)


def on_virtual_display():
    return os.environ.get(VIRTUAL_DISPLAY) == "1" and "DISPLAY" in os.environ


def connects():
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=5) as s:
            s.settimeout(10)
            return s.recv(len(GREETING)) == GREETING
    except OSError:
        return False


def client():
    s = socket.create_connection(("127.0.0.1", PORT), timeout=20)
    return s


def read_all(s, limit=4096, timeout=20):
    """Everything until the program closes; None if it has not closed in time."""
    s.settimeout(timeout)
    got = b""
    try:
        while len(got) <= limit:
            chunk = s.recv(limit)
            if not chunk:
                return got
            got += chunk
    except socket.timeout:
        return None
    return got


def read_exactly(s, size, timeout=20):
    s.settimeout(timeout)
    got = b""
    while len(got) < size:
        chunk = s.recv(size - len(got))
        if not chunk:
            break
        got += chunk
    return got


def proc_count(pid, what):
    """Open descriptors ("fd") or threads ("task") of the process."""
    return len(os.listdir(f"/proc/{pid}/{what}"))


def eventually(condition, timeout=20):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def wait(process, timeout=60):
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise Failure(f"the program was still running {timeout} s after it was told to end")


def end(process, *descriptors):
    """Ends a case, whatever its outcome: the program is killed if it still
    runs, so that none outlives its case and holds the port, and the case's
    own descriptors are closed (a negative one is taken as closed already)."""
    if process.poll() is None:
        process.kill()
        process.wait()
    for descriptor in descriptors:
        if descriptor >= 0:
            os.close(descriptor)


def run_cases(cases):
    """Runs (name, case) pairs, each on its own; a case returns a note or None.
    Returns the exit status: 1 if any failed."""
    failed = 0
    for name, case in cases:
        try:
            note = case()
            print(f"PASS: {name}" + (f": {note}" if note else ""))
        except (Failure, OSError) as e:
            print(f"FAIL: {name}: {e}")
            failed += 1
    return 1 if failed else 0
