#!/usr/bin/env python3
"""colourfield --render on grids of several shapes, node spacings from 1 up and fixed ranges,
checked against the exact rational model: every pixel of small pictures, a sample of the
pixels of large ones (corners, nodes, the pixels around them, and random ones).

    render_exact_test.py COLOURFIELD"""
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exact_model as m  # noqa: E402

PROGRAM = sys.argv[1]

# name, rows (top to bottom, as the file holds them), spacing, fixed range or None
CASES = [
    ("two by two, one pixel apart", [[0, 1], [2, 3]], 1, None),
    ("four columns, three rows, spacing 7", [[5, 0, -7, 3], [-2, 0, 7, 3], [9, 1e-3, 3, 8]], 7, None),
    ("tall and narrow, spacing 3", [[1, 6], [2, 5], [3, 4], [4, 3], [5, 2], [6, 1]], 3, None),
    ("fixed range inside the data", [[0, 20, 40], [10, 30, 50]], 13, (15, 35)),
    ("fixed range outside the data", [[0, 20, 40], [10, 30, 50]], 4, (-100, 0.5)),
    ("negative and tiny values", [[-1e-300, -3e-301, 2e-310], [-5, -4.5, -1e-9]], 9, None),
    ("all negative", [[-5, -6], [-7, -5.5]], 5, None),
    ("the window's grid, 100 apart", [[442, 440, 440], [452, 470, 440], [463, 448, 440]], 100, None),
    ("large picture, sampled", [[3, 1, 4, 1, 5], [9, 2, 6, 5, 3], [5, 8, 9, 7, 9]], 250, None),
    ("CSV with a comment", [[0.25, 7, -3], [1, 2, 3.5]], 6, None, "csv"),
    ("float32 .npy in Fortran order", [[0.1, 7, -3], [1, 2.2, 3.5], [4, 4, 4]], 5, None, "npy"),
]

SAMPLED_ABOVE = 2500  # pixels: check a sample beyond this


def read_ppm(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def pixels_to_check(width, height, spacing, rng):
    if width * height <= SAMPLED_ABOVE:
        return [(x, y) for y in range(height) for x in range(width)]
    points = {(0, 0), (width - 1, 0), (0, height - 1), (width - 1, height - 1)}
    for nx in range(0, width, spacing):
        for ny in range(0, height, spacing):
            for dx, dy in ((0, 0), (1, 0), (0, 1), (-1, -1), (1, 1)):
                x, y = nx + dx, ny + dy
                if 0 <= x < width and 0 <= y < height:
                    points.add((x, y))
    while len(points) < 400:
        points.add((rng.randrange(width), rng.randrange(height)))
    return sorted(points)


def main():
    rng = random.Random(18)
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for name, rows, spacing, fixed, *kind in CASES:
            grid_path = os.path.join(work, "grid")
            if kind == ["npy"]:
                import numpy  # the .npy as numpy writes it; float32 values are the nodes
                array = numpy.asfortranarray(numpy.array(rows, dtype=">f4"))
                numpy.save(grid_path + ".npy", array)
                grid_path += ".npy"
                rows = [[float(v) for v in row] for row in array]
            else:
                separator = "," if kind == ["csv"] else " "
                with open(grid_path, "w") as f:
                    if kind:
                        f.write("# measured\r\n")
                    for row in rows:
                        f.write(separator.join(repr(float(v)) for v in row) + "\n")
            out = os.path.join(work, "out.ppm")
            command = [PROGRAM, "--render", grid_path, "--cell", str(spacing), "--output", out]
            if fixed:
                command[3:3] = ["--range", repr(float(fixed[0])), repr(float(fixed[1]))]
            run = subprocess.run(command, capture_output=True, text=True,
                                 env=dict(os.environ, LC_ALL="C.UTF-8"))
            if run.returncode != 0:
                print(f"FAIL {name}: exit {run.returncode}: {run.stderr}")
                failures += 1
                continue
            width, height, pixels = read_ppm(out)
            grid = [[m.F(rows[r][c]) for r in range(len(rows))] for c in range(len(rows[0]))]
            lo, hi = (m.F(fixed[0]), m.F(fixed[1])) if fixed else m.grid_range(grid)
            assert (width, height) == ((len(grid) - 1) * spacing, (len(grid[0]) - 1) * spacing)
            checked = 0
            for x, y in pixels_to_check(width, height, spacing, rng):
                word = m.value_to_color(lo, hi, m.sample(grid, x, y, spacing))
                expected = bytes((word & 0xFF, word >> 8 & 0xFF, word >> 16 & 0xFF))
                got = pixels[3 * (y * width + x):3 * (y * width + x) + 3]
                checked += 1
                if got != expected:
                    print(f"FAIL {name}: pixel ({x}, {y}) is {got.hex()}, exactly {expected.hex()}")
                    failures += 1
                    break
            print(f"ok   {name}: {width} x {height}, {checked} pixels checked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
