#!/usr/bin/env python3
"""Peak memory of reading a 100-million-node .npy where it lies, measured from outside
(/usr/bin/time): every node read once, in bands of whole rows on 2 threads, by the npy_memory
driver; C order (float32) and Fortran order (uint8). The peak must stay under 64 MB, while the
files are 400 MB and 100 MB.

    npy_memory_test.py NPY_MEMORY"""
import os
import subprocess
import sys
import tempfile

import numpy as np

DRIVER = sys.argv[1]
LIMIT_KB = 64 * 1024
SIDE = 10_000
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def write(path, dtype, fortran):
    """A SIDE x SIDE array of (7 r + 3 c) mod 251 - 100, written a band at a time; its sum."""
    a = np.lib.format.open_memmap(path, mode="w+", dtype=dtype, shape=(SIDE, SIDE),
                                  fortran_order=fortran)
    total = 0
    c = np.arange(SIDE)
    for r0 in range(0, SIDE, 500):
        r = np.arange(r0, r0 + 500)[:, None]
        band = (7 * r + 3 * c) % 251 - (100 if np.dtype(dtype).kind != "u" else 0)
        a[r0:r0 + 500] = band
        total += int(band.sum())
    a.flush()
    del a
    return total


with tempfile.TemporaryDirectory() as work:
    for name, dtype, fortran in [("C order, float32", "<f4", False),
                                 ("Fortran order, uint8", "|u1", True)]:
        path = os.path.join(work, "grid.npy")
        total = write(path, dtype, fortran)
        # Measured by /usr/bin/time, a small process of its own: the driver's peak is not
        # taken for this one's, which holds numpy and the written file's pages.
        run = subprocess.run(["/usr/bin/time", "-f", "peak %M", DRIVER, path, "2"],
                             capture_output=True, text=True)
        code = run.returncode
        peak = int(run.stderr.split("peak ")[-1]) if "peak " in run.stderr else -1
        err = run.stderr
        os.remove(path)
        check(code == 0, name + ": read" + ("" if code == 0 else " " + err.strip()))
        if code != 0:
            continue
        count, got, held = run.stdout.split()
        check(int(count) == SIDE * SIDE and int(got) == total,
              f"{name}: every node read once ({count} nodes, sum {got}, numpy's {total})")
        check(0 < peak < LIMIT_KB,
              f"{name}: peak {peak} KB, under {LIMIT_KB} KB "
              f"(the source's buffers: {int(held)} bytes per read)")

sys.exit(1 if failures else 0)
