#!/usr/bin/python3
"""Pictures on the map, through the whole command line: rasters made by gdal_translate (north
up and south up, EPSG:4326 and UTM zone 33N) and a text grid with --extent, drawn at --cell 1,
--cell 3 and --size not dividing evenly, with and without a legend. gdalinfo -json reads each
GeoTIFF's corners and coordinate system, and each PNG's world file and .aux.xml; the corners must be those
of the rule (pixel i of W on node position i (C - 1) / (W - 1), GDAL's corners half a pixel
out) to 1e-9 of the coordinates' size. A south-up raster's pictures are those of the same
data stored north up, byte for byte. Bad extents are refused before any byte.

    geo_picture_test.py COLOURFIELD GDAL_TRANSLATE GDALINFO"""
import json
import os
import subprocess
import sys
import tempfile
from fractions import Fraction

PROGRAM = sys.argv[1]
TRANSLATE = sys.argv[2] if len(sys.argv) > 2 else ""
GDALINFO = sys.argv[3] if len(sys.argv) > 3 else ""
if not TRANSLATE or not GDALINFO:
    print("gdal_translate or gdalinfo is missing (gdal-bin): skipped")
    sys.exit(77)
ENV = dict(os.environ, QT_QPA_PLATFORM="xcb", DISPLAY="", LC_ALL="C.UTF-8")
ENV.pop("WAYLAND_DISPLAY", None)
failures = []



def unsourced(data):
    """A PNG's bytes without its Source text chunk, the grid's name, which differs between the
    north-up and the south-up raster; the rest is compared whole."""
    at = data.find(b"tEXtSource\0")
    if at >= 4:
        length = int.from_bytes(data[at - 4:at], "big")
        data = data[:at - 4] + data[at + 8 + length:]
    return data

def check(name, ok, detail=""):
    print(("ok     " if ok else "FAILED ") + name + ("" if ok else ": " + detail))
    if not ok:
        failures.append(name)


def run(args):
    process = subprocess.run([PROGRAM] + args + ["--quiet"], env=ENV, capture_output=True,
                             stdin=subprocess.DEVNULL, timeout=300)
    return process.returncode, process.stderr.decode(errors="replace").strip()


def info(path):
    out = subprocess.run([GDALINFO, "-json", path], capture_output=True, check=True, env=ENV)
    return json.loads(out.stdout)


def write_raster(work, name, columns, rows, srs, left, top, dx, dy, south_up):
    """columns x rows values 10 r + c (row 0 northmost) over cells dx by dy from (left, top);
    stored south row first when south_up."""
    values = [[10 * r + c for c in range(columns)] for r in range(rows)]
    stored = list(reversed(values)) if south_up else values
    ascii_path = os.path.join(work, name + ".asc")
    with open(ascii_path, "w") as f:
        f.write(f"ncols {columns}\nnrows {rows}\nxllcorner 0\nyllcorner 0\ncellsize 1\n")
        for row in stored:
            f.write(" ".join(str(v) for v in row) + "\n")
    bottom = top - rows * dy
    right = left + columns * dx
    ullr = [left, bottom, right, top] if south_up else [left, top, right, bottom]
    path = os.path.join(work, name + ".tif")
    subprocess.run([TRANSLATE, "-q", "-ot", "Float64", "-a_srs", srs, "-a_ullr"] +
                   [repr(v) for v in ullr] + [ascii_path, path], check=True)
    return path


def expected_transform(grid, columns, rows, width, height, flipped):
    """The rule, in exact fractions: GDAL's transform of a width x height picture of the grid."""
    t = [Fraction(v) for v in grid]
    across = Fraction(columns - 1, width - 1)
    down = Fraction(rows - 1, height - 1)
    half = Fraction(1, 2)
    column = half - half * across
    row = (rows - 1) + half * down + half if flipped else half - half * down
    step = -down if flipped else down
    return [t[0] + column * t[1] + row * t[2], across * t[1], step * t[2],
            t[3] + column * t[4] + row * t[5], across * t[4], step * t[5]]


def close(got, want, scale):
    return all(abs(Fraction(g) - w) <= Fraction(1e-9) * scale for g, w in zip(got, want))


def world_numbers(transform):
    """A world file's six numbers for a transform: A, D, B, E, then the top-left pixel's centre."""
    t = transform
    return [t[1], t[4], t[2], t[5], t[0] + (t[1] + t[2]) / 2, t[3] + (t[4] + t[5]) / 2]


def ppm_pixels(work, tiff):
    """The GeoTIFF's pixels, through gdal_translate, as bytes (its first three bands)."""
    ppm = tiff + ".ppm"
    subprocess.run([TRANSLATE, "-q", "-of", "PNM", "-b", "1", "-b", "2", "-b", "3", tiff, ppm],
                   check=True)
    with open(ppm, "rb") as f:
        data = f.read()
    os.remove(ppm)
    for extra in (ppm + ".aux.xml",):
        if os.path.exists(extra):
            os.remove(extra)
    return data


SIZES = [("--cell 1", ["--cell", "1"], lambda c, r: ((c - 1) + 1, (r - 1) + 1)),
         ("--cell 3", ["--cell", "3"], lambda c, r: (3 * (c - 1) + 1, 3 * (r - 1) + 1)),
         ("--size 50x37", ["--size", "50x37"], lambda c, r: (50, 37))]

RASTERS = [("EPSG:4326", "EPSG:4326", 9, 7, -12.5, 61.25, 0.125, 0.0625),
           ("UTM 33N", "EPSG:32633", 13, 8, 499980.0, 4600020.0, 30.0, 30.0)]

with tempfile.TemporaryDirectory() as work:
    for crs_name, srs, columns, rows, left, top, dx, dy in RASTERS:
        north = write_raster(work, "north", columns, rows, srs, left, top, dx, dy, False)
        south = write_raster(work, "south", columns, rows, srs, left, top, dx, dy, True)
        source = info(north)
        grid = source["geoTransform"]
        scale = Fraction(abs(left) + abs(top))
        for size_name, size_options, size_of in SIZES:
            width, height = size_of(columns, rows)
            want = expected_transform(grid, columns, rows, width, height, False)
            pictures = {}
            for stored, raster in (("north up", north), ("south up", south)):
                name = f"{crs_name}, {size_name}, stored {stored}"
                tiff = os.path.join(work, "out.tif")
                png = os.path.join(work, "out.png")
                code, err = run(["--render", raster, "--output", tiff] + size_options)
                if code != 0:
                    check(name + ": GeoTIFF", False, f"exit {code} {err}")
                    continue
                got = info(tiff)
                check(name + ": GeoTIFF of the size asked", got["size"] == [width, height],
                      f"{got['size']} != {[width, height]}")
                check(name + ": GeoTIFF's corners", close(got["geoTransform"], want, scale),
                      f"{got['geoTransform']} != {[float(v) for v in want]}")
                check(name + ": GeoTIFF's coordinate system",
                      got["coordinateSystem"]["wkt"] == source["coordinateSystem"]["wkt"],
                      got["coordinateSystem"]["wkt"][:80])
                check(name + ": GeoTIFF RGB, DEFLATE",
                      [b["colorInterpretation"] for b in got["bands"]] == ["Red", "Green", "Blue"]
                      and got["metadata"]["IMAGE_STRUCTURE"]["COMPRESSION"] == "DEFLATE",
                      str([b["colorInterpretation"] for b in got["bands"]]))
                code, err = run(["--render", raster, "--output", png] + size_options)
                world = os.path.join(work, "out.pgw")
                if code != 0 or not os.path.exists(world):
                    check(name + ": PNG and its world file", False, f"exit {code} {err}")
                    continue
                with open(world) as f:
                    numbers = [float(line) for line in f.read().split("\n") if line]
                check(name + ": the world file's six numbers",
                      len(numbers) == 6 and close(numbers, world_numbers(want), scale),
                      f"{numbers} != {[float(v) for v in world_numbers(want)]}")
                png_info = info(png)
                png_place = png_info.get("geoTransform")
                check(name + ": GDAL places the PNG by its world file",
                      png_place is not None and close(png_place, want, scale), str(png_place))
                check(name + ": the PNG's coordinate system beside it (.aux.xml)",
                      png_info.get("coordinateSystem", {}).get("wkt") ==
                      source["coordinateSystem"]["wkt"], str(png_info.get("coordinateSystem"))[:80])
                side = png + ".aux.xml"
                with open(tiff, "rb") as f, open(png, "rb") as g, open(world, "rb") as w, \
                        open(side, "rb") as x:
                    pictures[stored] = (f.read(), unsourced(g.read()), w.read(), x.read())
                os.remove(world)
                os.remove(side)
            if len(pictures) == 2:
                check(f"{crs_name}, {size_name}: south up drawn north up, byte for byte",
                      pictures["north up"] == pictures["south up"])
            # South up as stored, asked for: the picture's rows and transform run south to north.
            code, err = run(["--render", south, "--output", os.path.join(work, "asis.tif"),
                             "--origin", "upper"] + size_options)
            if code == 0:
                asis = info(os.path.join(work, "asis.tif"))["geoTransform"]
                want_asis = expected_transform(info(south)["geoTransform"], columns, rows,
                                               width, height, False)
                check(f"{crs_name}, {size_name}: south up kept with --origin upper",
                      close(asis, want_asis, scale) and asis[5] > 0, str(asis))
            else:
                check(f"{crs_name}, {size_name}: south up kept with --origin upper", False,
                      f"exit {code} {err}")

        # A legend moves nothing of the field: the same pixel size, the field whole pixels in,
        # and its pixels the same.
        plain, legend = os.path.join(work, "plain.tif"), os.path.join(work, "legend.tif")
        code1, err1 = run(["--render", north, "--output", plain, "--cell", "3"])
        code2, err2 = run(["--render", north, "--output", legend, "--cell", "3", "--legend"])
        if code1 != 0 or code2 != 0:
            check(f"{crs_name}: legend", False, f"exit {code1} {err1} / {code2} {err2}")
            continue
        a, b = info(plain), info(legend)
        ga, gb = a["geoTransform"], b["geoTransform"]
        shift_x = (Fraction(ga[0]) - Fraction(gb[0])) / Fraction(ga[1])
        shift_y = (Fraction(ga[3]) - Fraction(gb[3])) / Fraction(ga[5])
        whole = (abs(shift_x - round(shift_x)) < Fraction(1, 10**6) and
                 abs(shift_y - round(shift_y)) < Fraction(1, 10**6))
        check(f"{crs_name}: with a legend, the same pixels on the map",
              ga[1:3] == gb[1:3] and ga[4:6] == gb[4:6] and whole and shift_x >= 0 and
              shift_y >= 0 and b["size"][0] >= a["size"][0] + round(shift_x) and
              b["size"][1] >= a["size"][1] + round(shift_y),
              f"{ga} / {gb}, field at ({float(shift_x)}, {float(shift_y)})")
        if whole:
            def rows_of(data, size, x0, y0, w, h):
                # Past the P6 header's three lines.
                body = data.split(b"\n", 3)[3]
                return [body[3 * ((y0 + y) * size[0] + x0):3 * ((y0 + y) * size[0] + x0 + w)]
                        for y in range(h)]
            pa, pb = ppm_pixels(work, plain), ppm_pixels(work, legend)
            check(f"{crs_name}: with a legend, the field's pixels the same",
                  rows_of(pa, a["size"], 0, 0, *a["size"]) ==
                  rows_of(pb, b["size"], round(shift_x), round(shift_y), *a["size"]))

    # --extent over a text grid: matplotlib's outer edges; at one pixel a node, the picture's
    # corners are the extent's, whichever way up; no coordinate system.
    text = os.path.join(work, "grid.txt")
    with open(text, "w") as f:
        f.write("1 2 3 4\n5 6 7 8\n9 10 11 12\n")
    for origin in ("upper", "lower"):
        name = f"--extent over a text grid, --origin {origin}"
        out = os.path.join(work, "extent.tif")
        code, err = run(["--render", text, "--output", out, "--cell", "1", "--origin", origin,
                         "--extent", "-10.5", "30", "5", "17.25"])
        if code != 0:
            check(name, False, f"exit {code} {err}")
            continue
        got = info(out)
        corners = got["cornerCoordinates"]
        check(name + ": corners", corners["upperLeft"] == [-10.5, 17.25] and
              corners["lowerRight"] == [30.0, 5.0], str(corners))
        check(name + ": no coordinate system", "coordinateSystem" not in got or
              not got["coordinateSystem"].get("wkt"), str(got.get("coordinateSystem")))
        want = expected_transform([-10.5, 40.5 / 4, 0, 17.25, 0, -12.25 / 3], 4, 3, 31, 21,
                                  False)
        code, err = run(["--render", text, "--output", out, "--size", "31x21", "--origin", origin,
                         "--extent", "-10.5", "30", "5", "17.25"])
        check(name + ": --size 31x21", code == 0 and close(info(out)["geoTransform"], want, 40),
              f"exit {code} {err}")
    # The extent replaces a raster's own place, and its coordinate system with it.
    out = os.path.join(work, "replaced.tif")
    code, err = run(["--render", os.path.join(work, "north.tif"), "--output", out, "--cell", "1",
                     "--extent", "0", "1", "0", "1"])
    got = info(out) if code == 0 else {}
    check("--extent over a raster's own place",
          code == 0 and got["cornerCoordinates"]["upperLeft"] == [0.0, 1.0] and
          not got.get("coordinateSystem", {}).get("wkt"), f"exit {code} {err} {got.get('cornerCoordinates')}")

    # Axes in the raster's own coordinates; none without coordinates, refused before any byte.
    out = os.path.join(work, "axes.tif")
    code, err = run(["--render", os.path.join(work, "north.tif"), "--output", out, "--cell", "3",
                     "--axes", "--legend", "right"])
    got = info(out) if code == 0 else {}
    plain = info(os.path.join(work, "plain.tif"))["geoTransform"]
    check("--axes and a legend right: the same pixel size, the field moved whole pixels",
          code == 0 and got["geoTransform"][1:3] == plain[1:3] and
          ((Fraction(plain[0]) - Fraction(got["geoTransform"][0])) / Fraction(plain[1])).denominator == 1
          and got["size"][0] > columns * 3, f"exit {code} {err} {got.get('geoTransform')}")
    target = os.path.join(work, "noaxes.png")
    code, err = run(["--render", text, "--output", target, "--axes"])
    check("--axes without coordinates refused", code == 1 and "--axes needs coordinates" in err
          and not os.path.exists(target), f"exit {code} {err}")

    # Bad extents: refused, nothing written.
    for extent, message in ((["1", "1", "0", "1"], "--extent needs X0 < X1 and Y0 < Y1"),
                            (["0", "1", "2", "1"], "--extent needs X0 < X1 and Y0 < Y1"),
                            (["0", "nan", "0", "1"], "'nan' is not a valid floating point value")):
        target = os.path.join(work, "bad.png")
        code, err = run(["--render", text, "--output", target, "--extent"] + extent)
        check(f"--extent {' '.join(extent)} refused", code in (1, 2) and message in err and
              not os.path.exists(target) and not os.path.exists(os.path.join(work, "bad.pgw")),
              f"exit {code} {err}")

sys.exit(1 if failures else 0)
