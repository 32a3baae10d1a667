#!/usr/bin/env python3
"""Peak memory of the widest pictures, measured from outside (wait4), on 1, 2 and 16 threads:

- colourfield itself on a 4,190,000-pixel-wide picture from a 2 x 420 grid (PNG and PPM on a
  pipe, stopped once well past its first pieces and the 8 MiB a stream holds back; BMP refused
  before the first byte: it would pass 4 GiB), within its own start-up plus the picture budget;
- the picture_memory driver, which holds a 3 x 4,194,305 grid (at cell 1) or a 2 x 2,097,153
  grid (at cell 2) once and writes its 4,194,304-pixel-wide picture as the command line does,
  in PNG, PPM and BMP (on a device, held back as on a pipe): beyond what the same process
  holds with the grid alone, within the budget.

The pictures are as short as shows the peak: two pixel rows, 25 MB in PPM and BMP, more than
the budget and its slack, so a picture held whole fails; more rows show the same peak (PNG's
grows with its compressed bytes held back, which the pipe case takes past their limit).

    picture_memory_test.py COLOURFIELD PICTURE_MEMORY"""
import os
import signal
import subprocess
import sys
import tempfile

PROGRAM, DRIVER = sys.argv[1], sys.argv[2]
ENV = dict(os.environ, QT_QPA_PLATFORM="offscreen")
BUDGET_KB = int(subprocess.check_output([DRIVER, "--budget"])) // 1024
# What the allocator and the threads' stacks add to the budget's bytes, at most.
SLACK_KB = 2048
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def peak(argv, stop_after=None):
    """Runs argv with standard output on a pipe, read to its end or, with stop_after, until
    that many bytes came and then killed; returns (exit status, bytes read, standard error,
    peak RSS KB)."""
    process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=ENV)
    got = 0
    while True:
        chunk = process.stdout.read(1 << 20)
        if not chunk:
            break
        got += len(chunk)
        if stop_after is not None and got >= stop_after:
            process.send_signal(signal.SIGKILL)
            break
    process.stdout.close()
    err = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    return os.waitstatus_to_exitcode(status), got, err, usage.ru_maxrss


with tempfile.TemporaryDirectory() as work:
    tiny = os.path.join(work, "tiny.txt")
    with open(tiny, "w") as f:
        f.write("1 2\n3 4\n")
    wide = os.path.join(work, "wide.txt")
    with open(wide, "w") as f:
        for row in range(2):
            f.write(" ".join(str((c * 7919 + row * 104729) % 1000) for c in range(420)) + "\n")
    # Names in each format for the pipe colourfield writes on.
    for fmt in ("png", "ppm", "bmp"):
        os.symlink("/proc/self/fd/1", os.path.join(work, "out." + fmt))

    _, _, _, start = peak([PROGRAM, "--render", tiny, "--output", os.path.join(work, "out.png")])
    print(f"colourfield at start (a 1 x 1 picture): {start} KB; budget {BUDGET_KB} KB")
    # PNG compresses this picture well: 12 MB of it are already hundreds of rows, and past
    # the bytes held back; PPM's 48 MB are four rows.
    for fmt, stop_after in (("png", 12 << 20), ("ppm", 48 << 20)):
        for threads in (1, 2, 16):
            code, got, err, kb = peak([PROGRAM, "--render", wide, "--cell", "10000", "--quiet",
                                       "--threads", str(threads), "--output",
                                       os.path.join(work, "out." + fmt)], stop_after=stop_after)
            check(code == -signal.SIGKILL and got >= stop_after,
                  f"2 x 420 grid, 4190000 wide, {fmt}, {threads} threads: {got} bytes, {err[:80]!r}")
            check(kb <= start + BUDGET_KB + SLACK_KB,
                  f"  peak {kb} KB, {kb - start} KB beyond the start")
    code, got, err, _ = peak([PROGRAM, "--render", wide, "--cell", "10000", "--quiet",
                              "--output", os.path.join(work, "out.bmp")])
    check(code == 1 and got == 0 and b"BMP file holds at most 4 GiB" in err,
          f"2 x 420 grid as BMP: refused before the first byte ({got} bytes, {err[:80]!r})")

    for columns, rows, cell in ((4194304, 3, 1), (2097152, 2, 2)):
        # The grid alone, made and dropped: what the process holds before any picture.
        _, _, _, grid_alone = peak([DRIVER, str(columns), str(rows), str(cell), "none", "1", "-"])
        print(f"driver with the {rows} x {columns} grid alone: {grid_alone} KB")
        for fmt in ("png", "ppm", "bmp"):
            for threads in (1, 2, 16):
                code, _, err, kb = peak([DRIVER, str(columns), str(rows), str(cell), fmt,
                                         str(threads), "/dev/null"])
                check(code == 0, f"{rows} x {columns} grid at cell {cell}, {fmt}, {threads} "
                                 f"threads: exit {code} {err[:80]!r}")
                check(kb <= grid_alone + BUDGET_KB + SLACK_KB,
                      f"  peak {kb} KB, {kb - grid_alone} KB beyond the grid alone")

sys.exit(1 if failures else 0)
