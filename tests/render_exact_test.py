#!/usr/bin/env python3
"""colourfield --render on grids of several shapes, node spacings from 1 up, sizes that do not
divide evenly (fewer pixels than nodes too), the first row at the bottom, and fixed ranges,
checked against the exact rational model: every pixel of small pictures, a sample of the
pixels of large ones (corners, nodes, the pixels around them, and random ones). Grids with
no-data nodes (nan) go through NODATA_PICTURE, the same encoders: every pixel, in PNG with
transparency (read back here with zlib), PNG, PPM and BMP with a colour for no-data.

    render_exact_test.py COLOURFIELD NODATA_PICTURE"""
import os
import random
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exact_model as m  # noqa: E402
from ppm import parse_ppm  # noqa: E402

PROGRAM = sys.argv[1]
NODATA_PICTURE = sys.argv[2] if len(sys.argv) > 2 else None
NAN = float("nan")

# name, rows (top to bottom, as the file holds them), spacing (or a Geometry), fixed range or
# None
class Geometry:
    """Options that place the pixels, and the size they make (None: the model's default)."""
    def __init__(self, args, size=None, flip=False, spacing=100):
        self.args, self.size, self.flip, self.spacing = args, size, flip, spacing


GRID_5X3 = [[3, 1, 4, 1, 5], [9, 2, 6, 5, 3], [5, 8, 9, 7, 9]]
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
    ("a size that does not divide evenly", GRID_5X3, Geometry(["--size", "23x17"], (23, 17)), None),
    ("fewer pixels than nodes", GRID_5X3, Geometry(["--size", "3x2"], (3, 2)), None),
    ("one pixel a node across, more down", GRID_5X3, Geometry(["--size", "5x11"], (5, 11)), None),
    ("width given, the height kept to the aspect", GRID_5X3, Geometry(["--size", "41x"], (41, 21)),
     None),
    ("height given, the width kept to the aspect", GRID_5X3, Geometry(["--size", "x8"], (15, 8)),
     None),
    ("spacings of their own across and down", GRID_5X3, Geometry(["--cell", "3,7"], (13, 15)),
     None),
    ("first row at the bottom", GRID_5X3, Geometry(["--cell", "4", "--origin", "lower"], flip=True,
                                                   spacing=4), None),
    ("default size of a wide grid", [[(c * 7) % 11 for c in range(42)], [c % 5 for c in range(42)]],
     Geometry([], (4060, 100)), None),
]

SAMPLED_ABOVE = 2500  # pixels: check a sample beyond this

# name, rows with nan for no-data, spacing, fixed range or None: every pixel checked
NODATA_CASES = [
    ("no-data corners, one pixel apart", [[NAN, 1, 2], [3, 4, 5], [6, 7, NAN]], 1, None),
    ("no-data corners, spacing 2", [[1, 2, NAN], [3, 4, 5], [NAN, 7, 8]], 2, None),
    ("no-data on every edge, spacing 3",
     [[0, NAN, 2, 3], [NAN, 5, 6, NAN], [8, 9, 10, 11], [12, 13, NAN, 15]], 3, None),
    ("a 2 x 2 of no-data, spacing 3",
     [[0.5, 1, 2, 3], [4, NAN, NAN, 7], [8, NAN, NAN, 11], [12, 13, 14, 15]], 3, None),
    ("lone no-data in the middle, spacing 3", [[-3, 2, 7], [1e-3, NAN, 4], [9, -8, 0.1]], 3, None),
    ("lone no-data, last row and column, spacing 1", [[0, 1, 2], [3, 4, 5], [6, 7, NAN]], 1,
     None),
    ("no-data beside a fixed range, spacing 2", [[0, 20, NAN], [10, 30, 50]], 2, (15, 35)),
    ("no-data at spacing 100", [[442, 452], [440, 470], [NAN, 448]], 100, None),
]


def read_ppm(path):
    with open(path, "rb") as f:
        return parse_ppm(f.read())


def read_png(path):
    """Width, height, colour type and the unfiltered rows of an 8-bit PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        size = int.from_bytes(data[pos:pos + 4], "big")
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + size]
        assert zlib.crc32(kind + body) == int.from_bytes(data[pos + 8 + size:pos + 12 + size], "big")
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat += body
        pos += 12 + size
    width, height = int.from_bytes(header[0:4], "big"), int.from_bytes(header[4:8], "big")
    depth, kind = header[8], header[9]
    assert depth == 8 and kind in (2, 6), (depth, kind)
    step = 3 if kind == 2 else 4
    raw, rows, previous = zlib.decompress(idat), [], bytearray(width * step)
    for y in range(height):
        start = y * (width * step + 1)
        method, row = raw[start], bytearray(raw[start + 1:start + 1 + width * step])
        for i in range(len(row)):
            left = row[i - step] if i >= step else 0
            up, corner = previous[i], previous[i - step] if i >= step else 0
            if method == 1:
                row[i] = (row[i] + left) & 255
            elif method == 2:
                row[i] = (row[i] + up) & 255
            elif method == 3:
                row[i] = (row[i] + (left + up) // 2) & 255
            elif method == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                row[i] = (row[i] + predictor) & 255
        rows.append(bytes(row))
        previous = row
    return width, height, kind, rows


def read_bmp(path):
    """Width, height and the rows (RGB, top first) of a 24-bit BMP, either row order."""
    data = open(path, "rb").read()
    assert data[:2] == b"BM"
    start = int.from_bytes(data[10:14], "little")
    width = int.from_bytes(data[18:22], "little", signed=True)
    height = int.from_bytes(data[22:26], "little", signed=True)
    assert int.from_bytes(data[28:30], "little") == 24
    stride = (3 * width + 3) // 4 * 4
    rows = []
    for r in range(abs(height)):
        row = data[start + r * stride:start + r * stride + 3 * width]
        rows.append(b"".join(row[i:i + 3][::-1] for i in range(0, len(row), 3)))
    return width, abs(height), rows if height < 0 else rows[::-1]


def check_nodata_case(work, name, rows, spacing, fixed):
    """Every pixel of the case in four files: PNG with transparency, PNG, PPM and BMP with
    a colour for no-data. Returns the number of failures."""
    grid_path = os.path.join(work, "nodata.txt")
    with open(grid_path, "w") as f:
        for row in rows:
            f.write(" ".join(repr(float(v)) for v in row) + "\n")
    grid = [[None if rows[r][c] != rows[r][c] else m.F(rows[r][c]) for r in range(len(rows))]
            for c in range(len(rows[0]))]
    lo, hi = (m.F(fixed[0]), m.F(fixed[1])) if fixed else m.grid_range(grid)
    width, height = m.sides(grid, spacing)
    expected = {}  # (x, y): colour word, or None for no-data
    for y in range(height):
        for x in range(width):
            value = m.sample_with_nodata(grid, x, y, spacing)
            expected[x, y] = None if value is None else m.value_to_color(lo, hi, value)
    no_data = sum(word is None for word in expected.values())

    def rgb(word):
        return bytes((word & 0xFF, word >> 8 & 0xFF, word >> 16 & 0xFF))

    files = {}
    for out, style, shown in (("a.png", "alpha", None), ("c.png", "#2040A0", b"\x20\x40\xa0"),
                              ("d.ppm", None, b"\xff\xff\xff"),
                              ("c.bmp", "#0A0B0C", b"\x0a\x0b\x0c")):
        path = os.path.join(work, out)
        command = [NODATA_PICTURE, grid_path, str(spacing), path] + ([style] if style else [])
        if fixed:
            command += ["default"] if not style else []
            command += [repr(float(fixed[0])), repr(float(fixed[1]))]
        run = subprocess.run(command, capture_output=True, text=True)
        if run.returncode != 0:
            print(f"FAIL {name} ({out}): exit {run.returncode}: {run.stderr}")
            return 1
        if out.endswith(".png"):
            w, h, kind, got_rows = read_png(path)
            if kind != (6 if style == "alpha" else 2):
                print(f"FAIL {name} ({out}): colour type {kind}")
                return 1
        elif out.endswith(".bmp"):
            w, h, got_rows = read_bmp(path)
        else:
            w, h, pixels = read_ppm(path)
            got_rows = [pixels[3 * w * y:3 * w * (y + 1)] for y in range(h)]
        assert (w, h) == (width, height), (w, h, width, height)
        step = 4 if style == "alpha" else 3
        for (x, y), word in expected.items():
            got = got_rows[y][step * x:step * x + step]
            if style == "alpha":
                want = b"\0\0\0\0" if word is None else rgb(word) + b"\xff"
            else:
                want = shown if word is None else rgb(word)
            if got != want:
                print(f"FAIL {name} ({out}): pixel ({x}, {y}) is {got.hex()}, exactly {want.hex()}")
                return 1
        files[out] = True
    print(f"ok   {name}: {width} x {height}, every pixel ({no_data} no-data) in {len(files)} files")
    return 0


def pixels_to_check(width, height, spacing, rng):
    if width * height <= SAMPLED_ABOVE:
        return [(x, y) for y in range(height) for x in range(width)]
    points = {(0, 0), (width - 1, 0), (0, height - 1), (width - 1, height - 1)}
    for nx in range(0, width, max(spacing, 1)):
        for ny in range(0, height, max(spacing, 1)):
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
            geometry = spacing if isinstance(spacing, Geometry) else Geometry(
                ["--cell", str(spacing)], spacing=spacing)
            command = [PROGRAM, "--render", grid_path, "--output", out] + geometry.args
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
            if geometry.flip:
                grid = [column[::-1] for column in grid]
            expected_size = m.sides(grid, geometry.spacing, geometry.size)
            if (width, height) != expected_size:
                print(f"FAIL {name}: {width} x {height}, not {expected_size[0]} x {expected_size[1]}")
                failures += 1
                continue
            checked = 0
            step = (width - 1) // (len(grid) - 1) or 1
            for x, y in pixels_to_check(width, height, step, rng):
                word = m.value_to_color(lo, hi, m.sample(grid, x, y, geometry.spacing, geometry.size))
                expected = bytes((word & 0xFF, word >> 8 & 0xFF, word >> 16 & 0xFF))
                got = pixels[3 * (y * width + x):3 * (y * width + x) + 3]
                checked += 1
                if got != expected:
                    print(f"FAIL {name}: pixel ({x}, {y}) is {got.hex()}, exactly {expected.hex()}")
                    failures += 1
                    break
            print(f"ok   {name}: {width} x {height}, {checked} pixels checked")
        if NODATA_PICTURE:
            for name, rows, spacing, fixed in NODATA_CASES:
                failures += check_nodata_case(work, name, rows, spacing, fixed)
        else:
            print("FAIL no NODATA_PICTURE given: the no-data cases were not run")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
