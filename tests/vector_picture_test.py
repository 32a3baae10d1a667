#!/usr/bin/python3
"""The command line's SVG and PDF against its PNG, through real renderers.

Usage: vector_picture_test.py COLOURFIELD

For grids of several shapes, spacings, sizes that do not divide evenly, --origin lower,
--dpi and no-data: the SVG must pass xmllint and, drawn by rsvg-convert at the picture's
dpi, give the PNG's pixels exactly; the PDF, drawn by pdftocairo at its dpi, the same, and
by pdftoppm at four times its dpi, each pixel as a 4 x 4 block of the PNG's (poppler's own
rasteriser blends an image drawn at less than four times its size, whatever the file asks).
No-data pixels, transparent in the PNG, show the page's white ground. A figure (colour bar,
label, title) gives the PNG's pixels but at the text's smoothed edges. Two runs give the same
bytes. A field beyond the vector formats' bound is refused before any byte, the old file
left as it was, and so is an SVG's field longer than libpng's million pixels a side (PDF
holds it); at the bound the embedded PNG is the field's. Titles, labels and grid names
holding characters XML forbids or bytes that are not UTF-8 give well-formed SVG.
"""

import base64
import io
import math
import os
import subprocess
import sys
import tempfile

from PIL import Image

PROGRAM = os.path.abspath(sys.argv[1])
ENV = dict(os.environ, QT_QPA_PLATFORM="xcb", DISPLAY="", LC_ALL="C.UTF-8")
ENV.pop("WAYLAND_DISPLAY", None)
START = b"442 440 440\n452 470 440\n463 448 440\n"
WIDE = b"1 5 2 8\n3 -4 6 0.5\n9 9 1 2\n"
TALL = b"1 2 3\n4 5 6\n7 8 9\n10 11 12\n13 14 15.5\n"
HOLES = b"1 2 3 4\n5 nan 7 8\n9 10 11 12\n"

# name: (grid, options, dpi the page is drawn at)
CASES = {
    "start_cell_3": (START, ["--cell", "3"], 96),
    "wide_size_not_dividing": (WIDE, ["--size", "17x11"], 96),
    "tall_origin_lower_spacings_apart": (TALL, ["--cell", "4,2", "--origin", "lower"], 96),
    "start_dpi_300": (START, ["--cell", "7", "--dpi", "300"], 300),
    "start_dpi_72": (START, ["--size", "33x20", "--dpi", "72"], 72),
    "no_data_on_white": (HOLES, ["--cell", "5"], 96),
    "no_data_coloured": (HOLES, ["--cell", "5", "--nodata-colour", "#FF00FF"], 96),
}


def run(args, expect=0, cwd=None):
    process = subprocess.run([PROGRAM] + args, env=ENV, capture_output=True, timeout=120,
                             stdin=subprocess.DEVNULL, cwd=cwd)
    assert process.returncode == expect, (args, process.returncode, process.stderr)
    return process.stderr.decode()


def tool(args):
    process = subprocess.run(args, capture_output=True, timeout=120)
    assert process.returncode == 0, (args, process.stderr)


def on_white(path):
    """The picture's pixels as RGB, transparent ones as the white they show on the page."""
    image = Image.open(path).convert("RGBA")
    ground = Image.new("RGBA", image.size, (255, 255, 255, 255))
    return Image.alpha_composite(ground, image).convert("RGB")


def same_pixels(expected, found, scale, what):
    assert found.size == (expected.size[0] * scale, expected.size[1] * scale), (
        what, found.size, expected.size)
    want, got = expected.load(), found.load()
    wrong = sum(1 for y in range(found.size[1]) for x in range(found.size[0])
                if got[x, y] != want[x // scale, y // scale])
    assert wrong == 0, (what, wrong, "pixels differ")


def test_case(name, grid, options, dpi):
    with tempfile.TemporaryDirectory() as d:
        source = os.path.join(d, "grid.txt")
        with open(source, "wb") as f:
            f.write(grid)
        out = {ext: os.path.join(d, "out." + ext) for ext in ("png", "svg", "pdf")}
        for path in out.values():
            run(["--render", source, "--output", path, "--quiet"] + options)
        png = on_white(out["png"])

        tool(["xmllint", "--noout", out["svg"]])
        drawn = os.path.join(d, "svg.png")
        tool(["rsvg-convert", "-d", str(dpi), "-p", str(dpi), "-o", drawn, out["svg"]])
        same_pixels(png, on_white(drawn), 1, "rsvg-convert")

        tool(["pdftocairo", "-png", "-singlefile", "-r", str(dpi), out["pdf"],
              os.path.join(d, "cairo")])
        same_pixels(png, on_white(os.path.join(d, "cairo.png")), 1, "pdftocairo")
        tool(["pdftoppm", "-png", "-singlefile", "-r", str(4 * dpi), out["pdf"],
              os.path.join(d, "poppler")])
        same_pixels(png, on_white(os.path.join(d, "poppler.png")), 4, "pdftoppm at 4:1")

        # The page is the picture at its dpi.
        info = subprocess.run(["pdfinfo", out["pdf"]], capture_output=True, timeout=60).stdout
        size = [line for line in info.decode().splitlines() if line.startswith("Page size:")]
        words = size[0].split()
        points = (float(words[2]), float(words[4]))
        assert all(math.isclose(p, s * 72 / dpi, abs_tol=1e-5)
                   for p, s in zip(points, png.size)), (name, points, png.size)

        # Two runs, the same bytes.
        for ext in ("svg", "pdf"):
            again = os.path.join(d, "again." + ext)
            run(["--render", source, "--output", again, "--quiet"] + options)
            assert open(again, "rb").read() == open(out[ext], "rb").read(), (name, ext)


# name: (options): the figure around the field
FIGURES = {
    "figure_bar_below_label_title": ["--size", "400x", "--legend", "--label", "Depth (m)",
                                     "--title", "Sea floor"],
    "figure_bar_right_dpi_300": ["--cell", "40,60", "--legend", "right", "--label", "\u00b0C",
                                 "--title", "\u03c0 \u2248 3.14", "--dpi", "300"],
}


def grey(p):
    return p[0] == p[1] == p[2]


def test_figure(name, options):
    """The figure's SVG and PDF against its PNG: every pixel the same but where the text's
    edges are smoothed (a grey in both: the PNG's glyphs are FreeType's coverage, the
    renderers' their own), so the field, the bar and the ink are exact."""
    dpi = int(options[options.index("--dpi") + 1]) if "--dpi" in options else 96
    with tempfile.TemporaryDirectory() as d:
        source = os.path.join(d, "grid.txt")
        with open(source, "wb") as f:
            f.write(WIDE)
        out = {ext: os.path.join(d, "out." + ext) for ext in ("png", "svg", "pdf")}
        for path in out.values():
            run(["--render", source, "--output", path, "--quiet"] + options)
        png = on_white(out["png"])
        tool(["xmllint", "--noout", out["svg"]])
        title = options[options.index("--title") + 1]
        assert ("<title>%s</title>" % title).encode() in open(out["svg"], "rb").read(), name
        svg = os.path.join(d, "svg.png")
        tool(["rsvg-convert", "-d", str(dpi), "-p", str(dpi), "-o", svg, out["svg"]])
        tool(["pdftocairo", "-png", "-singlefile", "-r", str(dpi), out["pdf"],
              os.path.join(d, "cairo")])
        for what, drawn in (("rsvg-convert", svg), ("pdftocairo", os.path.join(d, "cairo.png"))):
            found = on_white(drawn)
            assert found.size == png.size, (name, what, found.size, png.size)
            want, got = png.load(), found.load()
            differ = [(x, y) for y in range(png.size[1]) for x in range(png.size[0])
                      if got[x, y] != want[x, y]]
            coloured = [(x, y, want[x, y], got[x, y]) for x, y in differ
                        if not (grey(want[x, y]) and grey(got[x, y]))]
            assert coloured == [], (name, what, len(coloured), coloured[:3])
            assert len(differ) < png.size[0] * png.size[1] // 20, (name, what, len(differ))
        for ext in ("svg", "pdf"):
            again = os.path.join(d, "again." + ext)
            run(["--render", source, "--output", again, "--quiet"] + options)
            assert open(again, "rb").read() == open(out[ext], "rb").read(), (name, ext)


def test_refused():
    """A field beyond 25 million pixels: exit 1, the message, no byte written."""
    with tempfile.TemporaryDirectory() as d:
        source = os.path.join(d, "grid.txt")
        with open(source, "wb") as f:
            f.write(START)
        for ext, size, shown in (("svg", "5001x5000", "5001 x 5000"),
                                 ("PDF", "5000x5001", "5000 x 5001")):
            # A short name: the message is shown whole (longer ones are cut in the middle).
            path = "old." + ext
            with open(os.path.join(d, path), "wb") as f:
                f.write(b"old")
            err = run(["--render", source, "--size", size, "--output", path], expect=1, cwd=d)
            name = ext.upper()
            assert err == ("colourfield: Cannot save %s: %s holds at most 25000000 pixels of "
                           "field; this field is %s (PNG, PPM, BMP: any size)\n"
                           % (path, name, shown)), err
            assert open(os.path.join(d, path), "rb").read() == b"old"


def svg_field(path):
    """The field's image embedded in an SVG, as RGB."""
    data = open(path, "rb").read()
    start = data.index(b"data:image/png;base64,") + len(b"data:image/png;base64,")
    png = base64.b64decode(data[start:data.index(b'"', start)], validate=True)
    return Image.open(io.BytesIO(png)).convert("RGB")


def test_long_sides():
    """SVG embeds its field as a PNG, which libpng writes at most a million pixels a side:
    beyond, exit 1, the message, the old file left; at the bound, and PDF beyond it, the
    embedded image is the PNG's pixels."""
    with tempfile.TemporaryDirectory() as d:
        source = os.path.join(d, "grid.txt")
        with open(source, "wb") as f:
            f.write(START)
        for size, shown in (("2x1000001", "2 x 1000001"), ("1000001x2", "1000001 pixels wide")):
            path = "old.svg"
            with open(os.path.join(d, path), "wb") as f:
                f.write(b"old")
            err = run(["--render", source, "--size", size, "--output", path, "--legend"],
                      expect=1, cwd=d)
            assert err == ("colourfield: Cannot save old.svg: SVG holds a field of at most "
                           "1000000 pixels a side; this field is %s (PNG, PPM, BMP: any size)\n"
                           % shown), err
            assert open(os.path.join(d, path), "rb").read() == b"old", size
        for ext, size in (("svg", "2x1000000"), ("svg", "1000000x2"), ("pdf", "2x1000001"),
                          ("pdf", "1000001x2")):
            out = {e: os.path.join(d, "%s.%s" % (size, e)) for e in ("png", ext)}
            for path in out.values():
                run(["--render", source, "--size", size, "--output", path, "--quiet"])
            png = Image.open(out["png"]).convert("RGB")
            if ext == "svg":
                embedded = svg_field(out[ext])
            else:
                # As PPM: pdfimages writes PNG through libpng, which would refuse these too.
                tool(["pdfimages", out[ext], os.path.join(d, "image")])
                embedded = Image.open(os.path.join(d, "image-000.ppm")).convert("RGB")
            assert embedded.size == png.size, (ext, size, embedded.size)
            assert embedded.tobytes() == png.tobytes(), (ext, size)


# name: (grid's file name, options, what the <title> holds, what the <desc>'s Source holds)
XML_TEXTS = {
    "grid_name_u_fffe_u_ffff_control": (b"g\xef\xbf\xbe\x01\xef\xbf\xbf.txt", [], None,
                                        b"g\\uFFFE\\x01\\uFFFF.txt"),
    "grid_name_not_utf8": (b"g\xff\xed\xa0\x80.txt", [], None, b"g\\xFF\\xED\\xA0\\x80.txt"),
    "title_u_ffff_control": (b"grid.txt", [b"--title", b"T\xef\xbf\xbf\x02 & \xef\xbf\xbe"],
                             b"T\\uFFFF\\x02 &amp; \\uFFFE", b"grid.txt"),
    "title_not_utf8": (b"grid.txt", [b"--title", b"T\xff\xed\xa0\x80"],
                       b"T" + "\ufffd".encode() * 4, b"grid.txt"),
    "label_u_fffe_control": (b"grid.txt", [b"--legend", b"--label", b"L\xef\xbf\xbe\x01\xff"],
                             None, b"grid.txt"),
}


def test_xml_text(name, grid, options, title, source):
    """The SVG passes xmllint whatever the title, the label or the grid's name hold."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(os.fsencode(d), grid)
        with open(path, "wb") as f:
            f.write(START)
        out = os.path.join(d, "out.svg")
        run([b"--render", path, b"--output", out, b"--size", b"400x", b"--quiet"] + options)
        tool(["xmllint", "--noout", out])
        data = open(out, "rb").read()
        if title is not None:
            assert b"<title>" + title + b"</title>" in data, (name, data[:400])
        assert b"\nSource: " + os.path.join(os.fsencode(d), source) + b"\n" in data, (
            name, data[:400])


def main():
    failed = 0
    tests = [(name, lambda c=case, n=name: test_case(n, *c)) for name, case in CASES.items()]
    tests += [(name, lambda o=options, n=name: test_figure(n, o))
              for name, options in FIGURES.items()]
    tests.append(("refused", test_refused))
    tests.append(("long_sides", test_long_sides))
    tests += [(name, lambda c=case, n=name: test_xml_text(n, *c)) for name, case in XML_TEXTS.items()]
    for name, test in tests:
        try:
            test()
            print("ok     ", name)
        except Exception as e:  # noqa: BLE001 - every failure is reported, then the next case
            failed += 1
            print("FAILED ", name, repr(e))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
