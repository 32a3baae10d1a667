#!/usr/bin/python3
"""A GeoTIFF of 10,000 x 10,000 pixels (300 MB of RGB, 400 MB with alpha) is written in bands:
the program's peak memory stays under 128 MiB, GDAL's libraries and block cache included.

    geo_memory_test.py COLOURFIELD GDAL_TRANSLATE GDALINFO"""
import json
import os
import resource
import subprocess
import sys
import tempfile

PROGRAM = sys.argv[1]
TRANSLATE = sys.argv[2] if len(sys.argv) > 2 else ""
GDALINFO = sys.argv[3] if len(sys.argv) > 3 else ""
if not TRANSLATE or not GDALINFO:
    print("gdal_translate or gdalinfo is missing (gdal-bin): skipped")
    sys.exit(77)
ENV = dict(os.environ, QT_QPA_PLATFORM="xcb", DISPLAY="", LC_ALL="C.UTF-8")
LIMIT_KB = 128 * 1024
failures = []

with tempfile.TemporaryDirectory() as work:
    for name, nodata in (("RGB", []), ("RGB and alpha", ["-a_nodata", "4"])):
        grid = os.path.join(work, "grid.asc")
        with open(grid, "w") as f:
            f.write("ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\n"
                    "1 2 3\n4 5 6\n7 8 9\n")
        raster = os.path.join(work, "grid.tif")
        subprocess.run([TRANSLATE, "-q", "-a_srs", "EPSG:32633"] + nodata + [grid, raster],
                       check=True)
        out = os.path.join(work, "out.tif")
        # The child's own peak: measured in a process of its own, as /usr/bin/time does.
        measure = ("import resource, subprocess, sys\n"
                   "code = subprocess.run(sys.argv[1:]).returncode\n"
                   "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
                   "sys.exit(code)\n")
        process = subprocess.run([sys.executable, "-c", measure, PROGRAM, "--render", raster,
                                  "--output", out, "--size", "10000x10000", "--quiet"],
                                 env=ENV, capture_output=True, timeout=600)
        peak = int(process.stdout.split()[-1]) if process.stdout.split() else 0
        shown = json.loads(subprocess.run([GDALINFO, "-json", out], capture_output=True,
                                          check=True).stdout) if process.returncode == 0 else {}
        bands = len(shown.get("bands", []))
        ok = (process.returncode == 0 and shown["size"] == [10000, 10000] and
              bands == (4 if nodata else 3) and 0 < peak < LIMIT_KB)
        print(("ok     " if ok else "FAILED ") + f"{name}: 10,000 x 10,000 GeoTIFF of {bands} "
              f"bands, peak {peak // 1024} MiB (limit {LIMIT_KB // 1024} MiB)" +
              ("" if process.returncode == 0 else f": exit {process.returncode} "
               f"{process.stderr.decode(errors='replace')}"))
        if not ok:
            failures.append(name)
        os.remove(out)

sys.exit(1 if failures else 0)
