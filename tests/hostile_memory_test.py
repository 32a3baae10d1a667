#!/usr/bin/python3
"""Peak memory of the real executable on small files that declare large things, measured from
outside (wait4): a GeoTIFF of one 8,192 x 8,192 float64 tile, one of a single 40,000 x 4,000
strip, one of a tile of 20 pixel-interleaved bands, a GRIB message of 8,192 x 8,192 (each a few
hundred KB, made by gdal_create and gdal_translate), and a classic netCDF file (made by
gdal_translate) with each 32-bit word of its header in turn made 0x7FFFFFF0, as a damaged file
has it. Each run ends (refused, or drawn) under the bound.

    hostile_memory_test.py COLOURFIELD GDAL_TRANSLATE"""
import os
import shutil
import subprocess
import sys
import tempfile

PROGRAM, TRANSLATE = sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else ""
CREATE = shutil.which("gdal_create")
LIMIT_MB = 160  # the program with GDAL loaded is about 50 MB
ENV = dict(os.environ, LC_ALL="C.UTF-8")
if not TRANSLATE or not CREATE:
    print("gdal_translate or gdal_create is missing (gdal-bin): skipped")
    sys.exit(77)


def peak(work, grid):
    """The run's exit status and peak resident memory in MB."""
    with open(os.devnull, "wb") as quiet:
        child = subprocess.Popen([PROGRAM, "--render", grid, "--range", "0", "10", "--cell", "1",
                                  "--quiet", "--output", os.path.join(work, "out.png")],
                                 stdout=quiet, stderr=quiet, stdin=subprocess.DEVNULL, env=ENV)
        _, status, usage = os.wait4(child.pid, 0)
    return os.waitstatus_to_exitcode(status), usage.ru_maxrss / 1024


def main():
    failures = []
    with tempfile.TemporaryDirectory() as work:
        tile, strip = os.path.join(work, "tile.tif"), os.path.join(work, "strip.tif")
        subprocess.run([CREATE, "-q", "-outsize", "8192", "8192", "-bands", "1", "-ot", "Float64",
                        "-burn", "1", "-co", "TILED=YES", "-co", "BLOCKXSIZE=8192", "-co",
                        "BLOCKYSIZE=8192", "-co", "COMPRESS=DEFLATE", tile], check=True)
        subprocess.run([CREATE, "-q", "-outsize", "40000", "4000", "-bands", "1", "-ot", "Float32",
                        "-burn", "2", "-co", "BLOCKYSIZE=4000", "-co", "COMPRESS=DEFLATE", strip],
                       check=True)
        # Blocks GDAL reports smaller than it reads: a GRIB message, decoded whole; a tile of
        # 20 pixel-interleaved bands, read together.
        grib, bands = os.path.join(work, "field.grb2"), os.path.join(work, "bands.tif")
        subprocess.run([TRANSLATE, "-q", "-of", "GRIB", "-a_srs", "EPSG:4326", "-a_ullr", "0", "1",
                        "1", "0", "-co", "DATA_ENCODING=COMPLEX_PACKING", tile, grib], check=True)
        subprocess.run([CREATE, "-q", "-outsize", "2048", "2048", "-bands", "20", "-ot", "Float64",
                        "-burn", "1", "-co", "TILED=YES", "-co", "BLOCKXSIZE=2048", "-co",
                        "BLOCKYSIZE=2048", "-co", "INTERLEAVE=PIXEL", "-co", "COMPRESS=DEFLATE",
                        bands], check=True)
        for name, grid in (("one 8192 x 8192 float64 tile", tile),
                           ("one 40000 x 4000 float32 strip", strip),
                           ("a GRIB message of 8192 x 8192", grib),
                           ("a tile of 20 interleaved bands of 2048 x 2048", bands)):
            status, mb = peak(work, grid)
            ok = status == 1 and mb < LIMIT_MB
            print(f"{'ok    ' if ok else 'FAILED'} {name}: exit {status}, peak {mb:.1f} MB", flush=True)
            if not ok:
                failures.append(name)

        asc, nc = os.path.join(work, "g.asc"), os.path.join(work, "g.nc")
        with open(asc, "w") as out:
            out.write("ncols 30\nnrows 20\nxllcorner 0\nyllcorner 0\ncellsize 1\n")
            for r in range(20):
                out.write(" ".join(str((r * 7 + c * 3) % 11) for c in range(30)) + "\n")
        subprocess.run([TRANSLATE, "-q", "-of", "netCDF", asc, nc], check=True)
        data = open(nc, "rb").read()
        assert data.startswith(b"CDF\x01"), "gdal_translate wrote no classic netCDF file"
        damaged, worst = os.path.join(work, "damaged.nc"), (0.0, -1)
        header = min(len(data), 512)
        for offset in range(4, header - 3, 4):
            with open(damaged, "wb") as out:
                out.write(data[:offset] + b"\x7f\xff\xff\xf0" + data[offset + 4:])
            status, mb = peak(work, damaged)
            worst = max(worst, (mb, offset))
            if status not in (0, 1) or mb >= LIMIT_MB:
                failures.append(f"netCDF word {offset}")
                print(f"FAILED netCDF, word at {offset}: exit {status}, peak {mb:.1f} MB", flush=True)
        print(f"netCDF, {len(range(4, header - 3, 4))} damaged headers: the highest peak "
              f"{worst[0]:.1f} MB (word at {worst[1]})")
    print("FAILED: " + ", ".join(failures) if failures else "all under the bound")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
