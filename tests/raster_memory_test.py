"""Peak memory of reading a raster of 120 million nodes in full through its node source, measured
from outside: a tiled, deflate-compressed float32 GeoTIFF with no-data, made by gdal_translate
from a small ESRI ASCII grid (each of its cells a 100 x 100 block of nodes), so that every
node's value, the no-data count and the sum are known. Usage: raster_memory_test.py DRIVER
GDAL_TRANSLATE"""
import os
import subprocess
import sys
import tempfile

LIMIT_MB = 64
driver, translate = sys.argv[1], sys.argv[2]
if not translate:
    print("gdal_translate is missing (gdal-bin): skipped")
    sys.exit(77)

columns, rows, block = 100, 120, 100  # 10,000 x 12,000 nodes
NODATA = -9999
def cell(c, r):
    if (c * 7 + r * 3) % 29 == 0:
        return NODATA
    return (c * 131 + r * 17) % 1000 - 300  # integers: exact as float32 and in any sum

with tempfile.TemporaryDirectory() as work:
    ascii_path, tiff = os.path.join(work, "small.asc"), os.path.join(work, "large.tif")
    with open(ascii_path, "w") as out:
        out.write(f"ncols {columns}\nnrows {rows}\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value {NODATA}\n")
        for r in range(rows):
            out.write(" ".join(str(cell(c, r)) for c in range(columns)) + "\n")
    subprocess.run([translate, "-q", "-ot", "Float32", "-outsize", str(columns * block), str(rows * block),
                    "-r", "nearest", "-a_nodata", str(NODATA), "-co", "TILED=YES", "-co", "COMPRESS=DEFLATE",
                    ascii_path, tiff], check=True)
    values = [cell(c, r) for r in range(rows) for c in range(columns)]
    kept = [v for v in values if v != NODATA]
    expected = (f"{columns * block} {rows * block} {(len(values) - len(kept)) * block * block} "
                f"{sum(kept) * block * block} {min(kept)} {max(kept)}")
    failures = 0
    # As the render reads: strips of a few dozen rows, on one thread and on two.
    for threads, step in ((1, 64), (2, 16), (2, 40)):
        # The driver's own peak, from wait4: gdal_translate's is not counted.
        with open(os.path.join(work, "out"), "w+") as out, open(os.path.join(work, "err"), "w+") as err:
            child = subprocess.Popen([driver, tiff, str(threads), str(step)], stdout=out, stderr=err)
            _, status, usage = os.wait4(child.pid, 0)
            child.returncode = os.waitstatus_to_exitcode(status)
            out.seek(0), err.seek(0)
            got, complaint = out.read().strip(), err.read().strip()
        peak_mb = usage.ru_maxrss / 1024
        ok = child.returncode == 0 and got == expected and peak_mb < LIMIT_MB
        print(f"{threads} thread(s), {step} rows a read: {got!r} peak {peak_mb:.1f} MB "
              f"{'ok' if ok else 'FAILED: expected ' + repr(expected) + ' under ' + str(LIMIT_MB) + ' MB'}"
              f" {complaint}")
        failures += not ok
    sys.exit(1 if failures else 0)
