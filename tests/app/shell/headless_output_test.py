"""The program writes every row to standard output when it runs without a
display, and nothing when it has one.

    python3 headless_output_test.py <VintrelTest>
"""

import os
import sys
import tempfile

import tool_process as tool

LINE = b"hello\0offscreen\r\n"
REPLIES = tool.GREETING + b"200 Ok\r\n"


def sends_one_line():
    s = tool.client()
    s.sendall(LINE)
    replies = tool.read_exactly(s, len(REPLIES))
    if replies != REPLIES:
        raise tool.Failure(f"replies: {replies!r}")
    return s


def run_and_read_stdout(program, platform):
    with tempfile.TemporaryFile() as out:
        process = tool.start(program, stdout=out, stderr=None, platform=platform)
        try:
            s = sends_one_line()
            # Without a display the row is written once the main loop has
            # run its insertion; with one, give it that moment too.
            tool.eventually(lambda: os.fstat(out.fileno()).st_size > 0, timeout=10 if platform == "offscreen" else 1)
            process.terminate()
            tool.wait(process)
            s.close()
        finally:
            tool.end(process)
        out.seek(0)
        return out.read()


def offscreen(program):
    written = run_and_read_stdout(program, "offscreen")
    if written != b"hellooffscreen\n":
        raise tool.Failure(f"standard output: {written!r}")


def on_display(program):
    if not tool.on_virtual_display():
        return "skipped: xvfb-run is missing"
    written = run_and_read_stdout(program, "xcb")
    if written != b"":
        raise tool.Failure(f"standard output with a display: {written!r}")


if __name__ == "__main__":
    program = sys.argv[1]
    tool.run_under_virtual_display_once(sys.argv)
    sys.exit(tool.run_cases([
        ("offscreen: the row on standard output", lambda: offscreen(program)),
        ("with a display: nothing on standard output", lambda: on_display(program)),
    ]))
