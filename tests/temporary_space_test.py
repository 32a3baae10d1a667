#!/usr/bin/python3
"""The temporary file a grid is kept in when it cannot be read where it lies, on a small file
system: a tmpfs mounted here as $TMPDIR. An int8 grid of 24 MiB, from a deflated .npz member
and from a .npy on a pipe, is kept at a byte a node: on 4 MiB it is refused before anything is
written, naming the room it needs and the room there is; on 32 MiB it is drawn, byte for byte
the picture of the same grid read where it lies (a stored member; the .npy file itself on
standard input). Skipped (77) where a tmpfs cannot be mounted (not root).

    temporary_space_test.py COLOURFIELD"""
import os
import subprocess
import sys
import tempfile

import numpy as np

PROGRAM = os.path.abspath(sys.argv[1])
ENV = dict(os.environ, QT_QPA_PLATFORM="xcb", DISPLAY="", LC_ALL="C.UTF-8")
ENV.pop("WAYLAND_DISPLAY", None)
ROWS, COLUMNS = 4096, 6144  # 24 MiB of int8, beyond the 16 MiB kept in memory
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def mount(folder, size):
    os.makedirs(folder)
    run = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder],
                         capture_output=True, text=True)
    return run.returncode == 0, run.stderr.strip()


def render(cwd, grid, output, tmpdir, stdin=None):
    """A small picture of the grid (every node is still read, to find the range)."""
    args = [PROGRAM, "--render", grid, "--output", output, "--size", "300x200", "--quiet"]
    feed = {"input": stdin} if isinstance(stdin, bytes) else {"stdin": stdin}
    return subprocess.run(args, cwd=cwd, env=dict(ENV, TMPDIR=tmpdir), capture_output=True,
                          timeout=60, **feed)


def read(path):
    with open(path, "rb") as f:
        return f.read()


with tempfile.TemporaryDirectory() as work:
    small, roomy = os.path.join(work, "small"), os.path.join(work, "roomy")
    mounted = []
    try:
        for folder, size in [(small, "4m"), (roomy, "32m")]:
            ok, why = mount(folder, size)
            if not ok:
                print(f"skipped: a tmpfs cannot be mounted here ({why})")
                sys.exit(77)
            mounted.append(folder)

        r = np.arange(ROWS, dtype="<i4")[:, None]
        c = np.arange(COLUMNS, dtype="<i4")
        grid = ((7 * r + 3 * c) % 255 - 127).astype("|i1")
        # The same name in two folders, as the picture's Source text carries it.
        for name, save in [("deflated", np.savez_compressed), ("stored", np.savez)]:
            os.makedirs(os.path.join(work, name))
            save(os.path.join(work, name, "grid.npz"), grid=grid)
        npy = os.path.join(work, "grid.npy")
        np.save(npy, grid)
        npy_bytes = read(npy)
        stored = os.path.join(work, "stored")
        with open(npy, "rb") as f:
            in_place = {"npz": (stored, render(stored, "grid.npz", "in-place.png", small)),
                        "npy": (work, render(work, "-", "in-place.png", small, stdin=f))}

        rows = [("a deflated .npz member", "npz", os.path.join(work, "deflated"), "grid.npz",
                 None, "grid.npz"),
                ("a .npy on a pipe", "npy", work, "-", npy_bytes, "standard input")]
        for what, kind, cwd, name, stdin, shown in rows:
            folder, reference = in_place[kind]
            check(reference.returncode == 0,
                  f"{what}: read where it lies, in no room at all "
                  f"({reference.stderr.decode().strip()})")
            picture = os.path.join(folder, "in-place.png")
            expected = read(picture) if os.path.exists(picture) else b""

            run = render(cwd, name, "refused.png", small, stdin)
            message = (f"colourfield: {shown}: Cannot keep the grid in a temporary file: it "
                       f"needs 24 MiB in {small}, which has 4 MiB free.\n")
            check(run.returncode == 1 and run.stderr.decode() == message,
                  f"{what}: refused on 4 MiB, naming the room (exit {run.returncode}, "
                  f"{run.stderr.decode().strip()})")
            check(not os.path.exists(os.path.join(cwd, "refused.png")),
                  f"{what}: no picture where it was refused")

            run = render(cwd, name, "kept.png", roomy, stdin)
            check(run.returncode == 0, f"{what}: kept in 32 MiB ({run.stderr.decode().strip()})")
            kept = os.path.join(cwd, "kept.png")
            check(os.path.exists(kept) and len(expected) > 0 and read(kept) == expected,
                  f"{what}: the picture is the one read where it lies, byte for byte")
    finally:
        for folder in mounted:
            subprocess.run(["umount", folder], check=False)

sys.exit(1 if failures else 0)
