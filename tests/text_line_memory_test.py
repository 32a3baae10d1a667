#!/usr/bin/python3
"""Peak memory of a text grid with a line longer than the line limit (64 MiB), measured from
outside (/usr/bin/time): a 66 MiB line, the first (numbers) or the second (one long word), from
a file and from a pipe. It is refused, naming its line, with the peak near the limit: under
80 MiB, where the line gathered whole and doubled as it grew took 136 MB.

    text_line_memory_test.py COLOURFIELD"""
import os
import subprocess
import sys
import tempfile

PROGRAM = sys.argv[1]
ENV = dict(os.environ, QT_QPA_PLATFORM="xcb", DISPLAY="", LC_ALL="C.UTF-8")
ENV.pop("WAYLAND_DISPLAY", None)
LINE_LIMIT = 64 << 20
LIMIT_KB = 80 * 1024
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


LONG = 66 << 20
rows = [("a first line of numbers", 1, b"1 " * (LONG // 2) + b"\n1 2\n"),
        ("a long word on the second line", 2, b"1 2\n" + b"7" * LONG + b"\n")]
with tempfile.TemporaryDirectory() as work:
    out = os.path.join(work, "out.png")
    for what, line, text in rows:
        path = os.path.join(work, "grid.txt")
        with open(path, "wb") as f:
            f.write(text)
        for how, grid, stdin in [("a file", path, None), ("a pipe", "-", text)]:
            # Measured by /usr/bin/time, a small process of its own: the program's peak is
            # not taken for this one's, which holds the text.
            run = subprocess.run(["/usr/bin/time", "-f", "peak %M", PROGRAM, "--render", grid,
                                  "--output", out],
                                 input=stdin, env=ENV, capture_output=True, timeout=60)
            err = run.stderr.decode()
            peak = int(err.split("peak ")[-1]) if "peak " in err else -1
            shown = "standard input" if grid == "-" else path
            message = f"colourfield: {shown}: line {line} is longer than {LINE_LIMIT} bytes.\n"
            check(run.returncode == 1 and err.startswith(message),
                  f"{what}, from {how}: refused ({err.splitlines()[0] if err else ''})")
            check(0 < peak < LIMIT_KB, f"{what}, from {how}: peak {peak} KB, under {LIMIT_KB} KB")
        os.remove(path)

sys.exit(1 if failures else 0)
