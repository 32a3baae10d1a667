#!/usr/bin/python3
"""Peak memory of the whole command line on grids of 50 million nodes, measured from outside
(by /usr/bin/time): a tiled, deflate-compressed float32 GeoTIFF with no-data and NaN nodes,
made by gdal_translate from numpy's raw output, and an int16 .npy of the same grid, each drawn
at --cell 1 into a PNG file on 1 and 2 threads, with --range, and into a pipe. The .npy's peaks
must stay under 64 MB. GDAL's own libraries put a raster's render at about 59 MB before its first
node (a 3 x 3 GeoTIFF shows it): there, what the grid adds, its block cache, node blocks and
pieces, must stay under 24 MB, whatever the grid's size. 20 random rows of each picture are
checked pixel by pixel against the exact model.

The grid is 10,000 nodes wide and 5,000 high: as many as show the peak of 10,000 high (the
pipe's last, once its held-back bytes are full), and more than the limits hold were the grid
or GDAL's blocks of it held whole (100 MB as int16, 200 MB as float32).

    real_data_memory_test.py COLOURFIELD GDAL_TRANSLATE"""
import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_data_common as d  # noqa: E402

PROGRAM, TRANSLATE = sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else ""
if not TRANSLATE:
    print("gdal_translate is missing (gdal-bin): skipped")
    sys.exit(77)
LIMIT_KB = 64 * 1024
RASTER_GROWTH_KB = 24 * 1024
SIDE, ROWS = 10_000, 5_000  # nodes: a 10,000 x 5,000 picture
ENV = dict(os.environ, QT_QPA_PLATFORM="xcb", DISPLAY="", LC_ALL="C.UTF-8")
for name in ("WAYLAND_DISPLAY", "GDAL_CACHEMAX"):  # the program sets its own cache
    ENV.pop(name, None)
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def render(argv, output, rows, work):
    """Runs colourfield --render ... and reads the rows asked for from the PNG it writes: into
    OUTPUT, or from its standard output where OUTPUT is '-'. Returns (exit status, standard
    error, peak RSS in KB, the PngRows read, or the reason it could not be read)."""
    picture = d.PngRows(rows)
    # The peak is taken by /usr/bin/time, a small process of its own: a child forked from
    # this one, which holds numpy, would start its count from this one's pages.
    peak_file = os.path.join(work, "peak")
    with tempfile.TemporaryFile() as err:
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak_file, PROGRAM,
                                    "--render"] + argv + ["--quiet", "--output", output],
                                   stdin=subprocess.DEVNULL, stderr=err, env=ENV,
                                   stdout=subprocess.PIPE if output == "-" else subprocess.DEVNULL)
        problem = None
        if output == "-":
            while chunk := process.stdout.read(1 << 20):
                if problem is None:
                    try:
                        picture.feed(chunk)
                    except AssertionError as e:
                        problem = str(e)
            process.stdout.close()
        status = process.wait()
        err.seek(0)
        message = err.read().decode(errors="replace").strip()
    code = status
    with open(peak_file) as f:
        peak = int(f.read().split()[-1])
    if code == 0 and problem is None:
        try:
            if output != "-":
                with open(output, "rb") as f:
                    while chunk := f.read(1 << 20):
                        picture.feed(chunk)
            picture.finish()
        except AssertionError as e:
            problem = str(e)
    return code, message, peak, problem or picture


def check_rows(name, picture, table):
    if isinstance(picture, str):
        check(False, f"{name}: the PNG: {picture}")
        return
    check((picture.width, picture.height, picture.step) == (SIDE, ROWS, 4),
          f"{name}: {picture.width} x {picture.height} RGBA")
    wrong = []
    for y, got in sorted(picture.rows.items()):
        want = d.expected_row(y, SIDE, table)
        if got.shape != want.shape or (got != want).any():
            x = int((got != want).nonzero()[0][0]) // 4 if got.shape == want.shape else -1
            wrong.append(f"row {y} from pixel {x}")
    check(len(picture.rows) == 20 and not wrong,
          f"{name}: {len(picture.rows)} rows of {SIDE} pixels against the exact model"
          + (": " + ", ".join(wrong[:3]) if wrong else ""))


with tempfile.TemporaryDirectory() as work:
    tiff, npy = os.path.join(work, "grid.tif"), os.path.join(work, "grid.npy")
    started = time.monotonic()
    d.write_geotiff(tiff, SIDE, ROWS, TRANSLATE)
    d.write_npy_int16(npy, SIDE, ROWS)
    print(f"     the GeoTIFF and the .npy made in {time.monotonic() - started:.1f} s", flush=True)
    # What the program holds at the start of a raster's render, GDAL loaded: a 3 x 3 GeoTIFF.
    small = os.path.join(work, "small.tif")
    d.write_geotiff(small, 3, 3, TRANSLATE)
    code, message, start, _ = render([small], os.path.join(work, "small.png"), [], work)
    print(f"     a 3 x 3 GeoTIFF: exit {code}, peak {start} KB {message[:200]}", flush=True)
    automatic, fixed = d.colour_table(d.LOW, d.HIGH), d.colour_table(0, 100)
    rows = sorted(random.Random(23).sample(range(ROWS - 1), 19)) + [ROWS - 1]
    out = os.path.join(work, "out.png")
    # name, arguments, output, colours
    cases = [
        ("GeoTIFF, 1 thread", [tiff, "--cell", "1", "--threads", "1"], out, automatic),
        ("GeoTIFF, 2 threads", [tiff, "--cell", "1", "--threads", "2"], out, automatic),
        (".npy int16, 1 thread", [npy, "--cell", "1", "--nodata", str(d.NODATA), "--threads", "1"],
         out, automatic),
        (".npy int16, 2 threads", [npy, "--cell", "1", "--nodata", str(d.NODATA), "--threads", "2"],
         out, automatic),
        ("GeoTIFF, --range 0 100, 2 threads",
         [tiff, "--cell", "1", "--range", "0", "100", "--threads", "2"], out, fixed),
        (".npy int16 into a pipe, 2 threads",
         [npy, "--cell", "1", "--nodata", str(d.NODATA), "--threads", "2"], "-", automatic),
    ]
    for name, argv, output, table in cases:
        started = time.monotonic()
        code, message, peak, picture = render(argv, output, rows, work)
        print(f"     {name}: {time.monotonic() - started:.1f} s", flush=True)
        check(code == 0, f"{name}: exit {code} {message[:200]}")
        limit = start + RASTER_GROWTH_KB if name.startswith("GeoTIFF") else LIMIT_KB
        check(peak < limit, f"{name}: peak {peak} KB, under {limit} KB")
        if code == 0:
            check_rows(name, picture, table)
        if os.path.exists(out):
            os.remove(out)

sys.exit(1 if failures else 0)
