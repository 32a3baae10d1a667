#!/usr/bin/env python3
"""colourfield --render at scale, from outside: the process's own peak memory on a picture of
200 million pixels, the progress line on a pseudo-terminal (and none in a pipe or with
--quiet), and the same file whatever the number of threads.

    render_scale_test.py COLOURFIELD"""
import os
import pty
import select
import subprocess
import sys
import tempfile

PROGRAM = sys.argv[1]
MEMORY_BOUND_KB = 64 * 1024
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def run(arguments, stderr_on_terminal):
    """Runs colourfield; returns (exit status, what it wrote on standard error, peak RSS KB)."""
    if stderr_on_terminal:
        leader, follower = pty.openpty()
        stderr = follower
    else:
        leader, stderr = None, subprocess.PIPE
    process = subprocess.Popen([PROGRAM] + arguments, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=stderr)
    said = b""
    if leader is not None:
        os.close(follower)
        while True:
            ready, _, _ = select.select([leader], [], [], 60)
            if not ready:
                break
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # the terminal's other side closed
                break
            if not chunk:
                break
            said += chunk
        os.close(leader)
    else:
        said = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return process.returncode, said, usage.ru_maxrss


with tempfile.TemporaryDirectory() as work:
    grid = os.path.join(work, "grid.txt")
    with open(grid, "w") as f:
        f.write("442 440 440\n452 470 440\n463 448 440\n")
    out = os.path.join(work, "big.png")

    # 14200 x 14200 on one thread: long enough for the progress line on any machine here.
    big = ["--render", grid, "--cell", "7100", "--output", out, "--threads", "1"]
    status, said, peak = run(big, stderr_on_terminal=True)
    check(status == 0, f"200 million pixels rendered (exit {status})")
    check(os.path.getsize(out) > 0, "the picture written")
    check(peak < MEMORY_BOUND_KB, f"peak memory {peak} KB under {MEMORY_BOUND_KB} KB")
    text = said.decode("utf-8", "replace")
    check("%" in text and "Mpixels/s" in text and "s left" in text,
          f"progress shown on a terminal: {text[:80]!r}")
    check(said.endswith(b"\r\x1b[K"), "the progress line cleared at the end")

    status, said, _ = run(big + ["--quiet"], stderr_on_terminal=True)
    check(status == 0 and said == b"", f"--quiet: nothing on the terminal ({said[:40]!r})")
    status, said, peak = run(big[:-2] + ["--threads", "2"], stderr_on_terminal=False)
    check(status == 0 and said == b"", f"in a pipe: no progress ({said[:40]!r})")
    check(peak < MEMORY_BOUND_KB, f"on two threads, peak memory {peak} KB under {MEMORY_BOUND_KB} KB")

    # The same bytes on 1, 2 and 7 threads, with a key.
    files = []
    for threads in (1, 2, 7):
        path = os.path.join(work, f"t{threads}.png")
        status, said, _ = run(["--render", grid, "--cell", "1300", "--legend", "--threads",
                               str(threads), "--output", path], stderr_on_terminal=False)
        check(status == 0, f"{threads} threads: exit {status} {said[:80]!r}")
        files.append(open(path, "rb").read())
    check(files[0] == files[1] == files[2], "the same file on 1, 2 and 7 threads")

sys.exit(1 if failures else 0)
