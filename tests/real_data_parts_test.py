#!/usr/bin/python3
"""A GeoTIFF with no-data (tiled, deflate-compressed float32, made by gdal_translate from
numpy's raw output) drawn in N = 1, 2 and 5 parts, each by its own process as separate machines
would, and joined: byte for byte the PNG one run writes, transparent no-data (--cell 1) and
no-data in a colour (--cell 3, blended across node lines).

    real_data_parts_test.py COLOURFIELD GDAL_TRANSLATE"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_data_common as d  # noqa: E402

PROGRAM, TRANSLATE = sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else ""
if not TRANSLATE:
    print("gdal_translate is missing (gdal-bin): skipped")
    sys.exit(77)
ENV = dict(os.environ, QT_QPA_PLATFORM="xcb", DISPLAY="", LC_ALL="C.UTF-8")
ENV.pop("WAYLAND_DISPLAY", None)
failures = []


def run(args):
    process = subprocess.run([PROGRAM] + args + ["--quiet"], env=ENV, capture_output=True,
                             stdin=subprocess.DEVNULL, timeout=300)
    return process.returncode, process.stderr.decode(errors="replace").strip()


with tempfile.TemporaryDirectory() as work:
    # Pictures of 2.4 and 1.8 million pixels: some 7 and 5 pieces, so that 5 parts hold one
    # or more each.
    for name, columns, rows, options in (
            ("2,001 x 1,201 nodes at --cell 1, transparent no-data", 2001, 1201,
             ["--cell", "1", "--threads", "2"]),
            ("501 x 401 nodes at --cell 3, a no-data colour, 1 thread", 501, 401,
             ["--cell", "3", "--nodata-colour", "#102030", "--threads", "1"])):
        tiff = os.path.join(work, "grid.tif")
        d.write_geotiff(tiff, columns, rows, TRANSLATE)
        whole = os.path.join(work, "whole.png")
        code, err = run(["--render", tiff, "--output", whole] + options)
        if code != 0:
            print(f"FAILED {name}: one run: exit {code} {err}")
            failures.append(name)
            continue
        with open(whole, "rb") as f:
            expected = f.read()
        for n in (1, 2, 5):
            parts = [os.path.join(work, f"p{k}.png.part") for k in range(1, n + 1)]
            for k, part in enumerate(parts, 1):
                code, err = run(["--render", tiff, "--part", f"{k}/{n}", "--output", part] + options)
                if code != 0:
                    break
            joined = os.path.join(work, "joined.png")
            if code == 0:
                code, err = run(["--join"] + parts + ["--output", joined])
            same = code == 0 and open(joined, "rb").read() == expected
            sizes = [os.path.getsize(p) for p in parts if os.path.exists(p)]
            print(("ok     " if same else "FAILED ") + f"{name}, {n} part(s) of {sizes} bytes: "
                  + (f"{len(expected)} bytes, the same" if same else f"exit {code} {err}"))
            if not same:
                failures.append(f"{name}, {n}")
            for path in parts + [joined]:
                if os.path.exists(path):
                    os.remove(path)
        os.remove(whole)

sys.exit(1 if failures else 0)
