#!/usr/bin/env python3
"""The command line's figures: the field's pixels in a figure are those of the field alone,
wherever the figure puts it, for a bar below or right, a label and a title, at sizes that do
not divide evenly and with the rows flipped; the same file on 1 and 4 threads; a title that
cannot fit refused before any byte, with its start and the room it had.

Usage: figure_cli_test.py COLOURFIELD
"""
import os
import subprocess
import sys
import tempfile

failures = 0


def check(ok, what):
    global failures
    if not ok:
        failures += 1
        print("FAILED:", what)


def ppm(path):
    data = open(path, "rb").read()
    fields = data.split(maxsplit=4)
    assert fields[0] == b"P6" and fields[3] == b"255", fields[:4]
    width, height = int(fields[1]), int(fields[2])
    pixels = fields[4][: width * height * 3]
    rows = [pixels[y * width * 3:(y + 1) * width * 3] for y in range(height)]
    return width, height, rows


def where(field, figure):
    """The (left, top) where field's pixels stand in figure, or None."""
    fw, fh, frows = field
    gw, gh, grows = figure
    for top in range(gh - fh + 1):
        start = 0
        while True:
            at = grows[top].find(frows[0], start)
            if at < 0:
                break
            if at % 3 == 0:
                left = at // 3
                if all(grows[top + y][left * 3:(left + fw) * 3] == frows[y] for y in range(fh)):
                    return left, top
            start = at + 1
    return None


CASES = [
    ("below", ["--legend"]),
    ("below_label_title", ["--legend", "below", "--label", "Height (m)", "--title", "Start grid"]),
    ("right_label", ["--legend", "right", "--label", "Height (m)"]),
    ("title_alone", ["--title", "Only a title"]),
    ("uneven_size", ["--size", "333x157", "--legend", "--title", "333 x 157"]),
    ("uneven_right_lower", ["--size", "157x333", "--origin", "lower", "--legend", "right",
                            "--label", "\u00b0C"]),
]


def main():
    program = sys.argv[1]
    env = dict(os.environ, LC_ALL="C.UTF-8")
    with tempfile.TemporaryDirectory() as d:
        grid = os.path.join(d, "start.txt")
        with open(grid, "w") as f:
            f.write("442 440 440\n452 470 440\n463 448 440\n")

        def render(args, output):
            return subprocess.run([program, "--render", grid, "--quiet", "--output", output] + args,
                                  capture_output=True, env=env)

        for name, args in CASES:
            plain_args = [a for i, a in enumerate(args) if a in ("--size", "--origin") or
                          (i > 0 and args[i - 1] in ("--size", "--origin"))]
            plain, figure = os.path.join(d, name + "-plain.ppm"), os.path.join(d, name + ".ppm")
            made = render(plain_args, plain)
            check(made.returncode == 0, f"{name}: the field alone: {made.stderr!r}")
            made = render(args, figure)
            check(made.returncode == 0, f"{name}: the figure: {made.stderr!r}")
            if failures:
                continue
            field, whole = ppm(plain), ppm(figure)
            check(whole[0] > field[0] or whole[1] > field[1], f"{name}: something around the field")
            check(where(field, whole) is not None, f"{name}: the field's pixels, untouched, in the figure")

        # The same bytes on 1 and 4 threads.
        files = []
        for threads in ("1", "4"):
            out = os.path.join(d, "t%s.png" % threads)
            made = render(["--legend", "right", "--title", "Threads", "--label", "m",
                           "--size", "901x", "--threads", threads], out)
            check(made.returncode == 0, f"{threads} threads: {made.stderr!r}")
            files.append(open(out, "rb").read() if made.returncode == 0 else b"")
        check(files[0] == files[1] and files[0], "the same file on 1 and 4 threads")

        # Too long a title: refused, nothing written.
        out = os.path.join(d, "long.png")
        made = render(["--cell", "10", "--title", "A title far too long for a picture of twenty "
                       "pixels, even at the smallest size the text is set at"], out)
        said = made.stderr.decode()
        check(made.returncode == 1, f"too long a title: exit {made.returncode}")
        check('the title "A title far too long for\u2026" does not fit' in said, said)
        check("with room for" in said, said)
        check(not os.path.exists(out), "nothing written for a refused title")

    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
