#!/usr/bin/env python3
"""Memory under stress: the real program, without a display, run with a
memory limit over three routes, and what it holds afterwards.

  lock-step   16 clients that wait for each reply send lines of 16 KiB for
              a while: the peak stays within half the limit plus 64 MiB,
              and the program is never killed.
  idle        1,000 connections each send 15 lines of 16 KiB and go quiet:
              what they still hold (target: 32 MiB for all of them).
  churn       20,000 connections connect, are greeted and reset: what they
              leave behind (target: 1 MiB for all of them).

The limit is a memory cgroup of its own where the machine has cgroup v2 and
lets us make one, and prlimit's data limit otherwise (with small thread
stacks, so that a thousand connection threads fit in it); where
neither can be set, the run is skipped with a message and status 77.

usage: memory_stress.py PROGRAM [--limit-mib N] [--quick]"""

import os
import shutil
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app", "shell"))
import tool_process  # noqa: E402

MIB = 1024 * 1024
CGROUP_ROOT = "/sys/fs/cgroup"
OK = b"200 Ok\r\n"
LINE = b"x" * 16384 + b"\n"


class Limit:
    """A memory limit for the program: a cgroup v2 of its own, or prlimit."""

    def __init__(self, limit_bytes):
        self.bytes = limit_bytes
        self.cgroup = None
        self.how = None
        controllers = os.path.join(CGROUP_ROOT, "cgroup.controllers")
        if os.path.exists(controllers) and "memory" in open(controllers).read().split():
            path = os.path.join(CGROUP_ROOT, f"vintrel-memory-stress-{os.getpid()}")
            try:
                os.mkdir(path)
                with open(os.path.join(path, "memory.max"), "w") as f:
                    f.write(str(limit_bytes))
                if os.path.exists(os.path.join(path, "memory.swap.max")):
                    with open(os.path.join(path, "memory.swap.max"), "w") as f:
                        f.write("0")
                self.cgroup = path
                self.how = f"memory cgroup, memory.max {limit_bytes // MIB} MiB"
            except OSError:
                if os.path.isdir(path):
                    os.rmdir(path)
        if self.cgroup is None and shutil.which("prlimit"):
            self.how = f"prlimit --data {limit_bytes // MIB} MiB, 256 KiB thread stacks"

    def usable(self):
        return self.how is not None

    def command(self, program):
        if self.cgroup is not None:
            return [program]
        return ["prlimit", f"--data={self.bytes}", "--stack=262144", "--nofile=8192", "--", program]

    def enter(self):
        """In the child before it runs the program."""
        if self.cgroup is not None:
            with open(os.path.join(self.cgroup, "cgroup.procs"), "w") as f:
                f.write(str(os.getpid()))
        import resource
        resource.setrlimit(resource.RLIMIT_NOFILE, (8192, 8192))

    def close(self):
        if self.cgroup is not None:
            try:
                os.rmdir(self.cgroup)
            except OSError:
                pass


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def start(program, limit):
    if tool_process.connects():
        raise tool_process.Failure(f"port {tool_process.PORT} is taken")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    process = subprocess.Popen(limit.command(program), env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, preexec_fn=limit.enter)
    if not tool_process.eventually(tool_process.connects, timeout=60):
        process.kill()
        raise tool_process.Failure("the program did not listen")
    # Another program that took the port meanwhile would answer instead:
    # ours then ends at once, unable to bind.
    time.sleep(0.5)
    if process.poll() is not None:
        raise tool_process.Failure(f"port {tool_process.PORT} was taken by another program")
    # prlimit runs the program in its own place: same process.
    return process


def stop(process):
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def greeted():
    s = socket.create_connection(("127.0.0.1", tool_process.PORT), timeout=120)
    greeting = tool_process.read_exactly(s, len(tool_process.GREETING))
    if greeting != tool_process.GREETING:
        raise tool_process.Failure("no greeting: " + repr(greeting))
    return s


def settle(pid, seconds=1.5):
    """Resident memory once the program has been quiet for a while."""
    time.sleep(seconds)
    return status_kib(pid, "VmRSS") * 1024


def lock_step(program, limit, seconds):
    process = start(program, limit)
    acknowledged = [0] * 16
    stop_at = time.monotonic() + seconds

    def client(index):
        try:
            s = greeted()
            s.settimeout(2)
            while time.monotonic() < stop_at:
                s.sendall(LINE)
                if tool_process.read_exactly(s, len(OK), timeout=2) != OK:
                    break
                acknowledged[index] += 1
            s.close()
        except (OSError, tool_process.Failure):
            pass

    try:
        threads = [threading.Thread(target=client, args=(i,)) for i in range(16)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        killed = process.poll() is not None
        peak = 0 if killed else status_kib(process.pid, "VmHWM") * 1024
    finally:
        stop(process)
    return {"peak": peak, "killed": killed, "lines": sum(acknowledged)}


def idle(program, limit, connections, lines_each):
    process = start(program, limit)
    sockets = []
    try:
        warm = greeted()
        sockets.append(warm)
        warm.sendall(LINE)
        tool_process.read_exactly(warm, len(OK))
        before = settle(process.pid)
        for _ in range(connections):
            s = greeted()
            s.sendall(LINE * lines_each)
            sockets.append(s)
        for s in sockets[1:]:
            if tool_process.read_exactly(s, len(OK) * lines_each, timeout=120) != OK * lines_each:
                raise tool_process.Failure("a line was not acknowledged")
        after = settle(process.pid)
        killed = process.poll() is not None
        peak = status_kib(process.pid, "VmHWM") * 1024 if not killed else 0
    finally:
        for s in sockets:
            s.close()
        stop(process)
    return {"held": after - before, "peak": peak, "killed": killed}


def churn(program, limit, connections):
    process = start(program, limit)

    def one():
        s = greeted()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        s.close()

    try:
        for _ in range(1000):
            one()
        before = settle(process.pid)
        for _ in range(connections):
            one()
        after = settle(process.pid)
        killed = process.poll() is not None
        peak = status_kib(process.pid, "VmHWM") * 1024 if not killed else 0
    finally:
        stop(process)
    return {"left": after - before, "peak": peak, "killed": killed}


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = argv[1]
    limit_mib = 1024
    quick = "--quick" in argv
    if "--limit-mib" in argv:
        limit_mib = int(argv[argv.index("--limit-mib") + 1])
    # A thousand sockets of our own.
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
    limit = Limit(limit_mib * MIB)
    if not limit.usable():
        print("memory_stress: skipped: no memory cgroup (cgroup v2) can be made and prlimit is missing")
        return 77
    if tool_process.connects():
        print(f"memory_stress: port {tool_process.PORT} is taken", file=sys.stderr)
        return 2
    target_peak = limit.bytes // 2 + 64 * MIB
    print(f"\nmemory_stress: the program without a display, {limit.how}")
    rows = []
    try:
        r = lock_step(program, limit, 3 if quick else 15)
        rows.append(("lock-step clients, 16 KiB lines: peak resident", r["peak"], target_peak, r["killed"],
                     f"{r['lines']} lines acknowledged"))
        connections = 100 if quick else 1000
        r = idle(program, limit, connections, 15)
        rows.append((f"{connections} idle connections: peak resident", r["peak"], target_peak, r["killed"], ""))
        rows.append((f"{connections} idle connections (15 lines of 16 KiB each): held", r["held"],
                     32 * MIB * connections // 1000, r["killed"], f"{r['held'] / connections / 1024:.1f} KiB each"))
        connections = 2000 if quick else 20000
        r = churn(program, limit, connections)
        rows.append((f"{connections} connect, greet, reset: peak resident", r["peak"], target_peak, r["killed"], ""))
        rows.append((f"{connections} connect, greet, reset: left", r["left"], MIB * connections // 20000,
                     r["killed"], f"{r['left'] / connections:.0f} B each"))
    finally:
        limit.close()
    print(f"{'figure':62} {'MiB':>9} {'target':>9}  verdict")
    failed = False
    for label, value, target, killed, note in rows:
        verdict = "KILLED" if killed else ("PASS" if value <= target else "FAIL")
        failed |= verdict != "PASS"
        print(f"{label:62} {value / MIB:9.1f} {'<= ' + format(target / MIB, '.0f'):>9}  {verdict}  {note}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
