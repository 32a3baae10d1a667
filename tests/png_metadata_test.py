#!/usr/bin/python3
"""What the command line's PNG says of itself, read back from the real executable's files.

Usage: png_metadata_test.py COLOURFIELD

Each PNG is parsed chunk by chunk here (every CRC checked with zlib) and read by Pillow:
Software, Source, Range and Size right after IHDR, in that order, in tEXt where the value
is Latin-1 and iTXt where it needs UTF-8, with the values the render used.
"""

import os
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image

PROGRAM = os.path.abspath(sys.argv[1])
ENV = dict(os.environ, QT_QPA_PLATFORM="xcb", DISPLAY="", LC_ALL="C.UTF-8")
ENV.pop("WAYLAND_DISPLAY", None)
START = b"442 440 440\n452 470 440\n463 448 440\n"


def run(args, stdin=b""):
    process = subprocess.run([PROGRAM] + args, env=ENV, input=stdin, capture_output=True,
                             timeout=120)
    assert process.returncode == 0, (args, process.stderr)
    return process.stdout


def chunks(data):
    """The PNG's chunks as (type, data), every CRC checked."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    out, at = [], 8
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert crc == zlib.crc32(kind + body), kind
        out.append((kind, body))
        at += 12 + length
    assert out[-1][0] == b"IEND"
    return out


def texts(data):
    """The text chunks right after IHDR (and pHYs), as (type, keyword, value as text)."""
    found = []
    for kind, body in chunks(data)[1:]:
        if kind == b"pHYs" and not found:
            continue
        if kind not in (b"tEXt", b"iTXt"):
            break
        keyword, _, rest = body.partition(b"\0")
        if kind == b"tEXt":
            found.append(("tEXt", keyword.decode("latin-1"), rest.decode("latin-1")))
        else:
            assert rest[:4] == b"\0\0\0\0", "uncompressed, no language, no translation"
            found.append(("iTXt", keyword.decode("ascii"), rest[4:].decode("utf-8")))
    return found


VERSION = run(["--version"]).decode().strip()

# name: (grid file name as bytes or "-", options, Source, its chunk, Range, Size, pixels a
# metre in pHYs or None for no pHYs)
CASES = {
    "ascii_name_default_spacing": (b"start.txt", [], "start.txt", "tEXt", "440 470", "cell 100"),
    "spacings_apart": (b"start.txt", ["--cell", "3,5"], "start.txt", "tEXt", "440 470",
                       "cell 3,5"),
    "size_asked": (b"start.txt", ["--size", "301x"], "start.txt", "tEXt", "440 470",
                   "size 301x301"),
    "size_both_sides": (b"start.txt", ["--size", "10x7"], "start.txt", "tEXt", "440 470",
                        "size 10x7"),
    "dpi_300": (b"start.txt", ["--cell", "2", "--dpi", "300"], "start.txt", "tEXt", "440 470",
                "cell 2", 11811),
    "dpi_96": (b"start.txt", ["--cell", "2", "--dpi", "96"], "start.txt", "tEXt", "440 470",
               "cell 2", 3780),
    "latin1_name": ("gr\u00efd.txt".encode(), ["--cell", "3"], "gr\u00efd.txt", "tEXt", "440 470",
                    "cell 3"),
    "greek_name": ("\u03c0 grid.txt".encode(), ["--cell", "2"], "\u03c0 grid.txt", "iTXt",
                   "440 470", "cell 2"),
    "bytes_not_utf8": (b"grid\xff.txt", ["--cell", "2"], "grid\\xFF.txt", "tEXt", "440 470",
                       "cell 2"),
    "standard_input": ("-", ["--cell", "1"], "standard input", "tEXt", "440 470", "cell 1"),
    "range_shortest_exact": (b"start.txt", ["--cell", "2", "--range", "0.1", "1e300"],
                             "start.txt", "tEXt", "0.1 1e+300", "cell 2"),
    "range_as_read": (b"start.txt", ["--cell", "2", "--range", "-0.50", "4.4e2"], "start.txt",
                      "tEXt", "-0.5 440", "cell 2"),
}


def test_case(name, grid, options, source, sourceChunk, valueRange, size, perMetre=None):
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "out.png")
        if grid == "-":
            run(["--render", "-", "--output", out] + options, stdin=START)
        else:
            path = os.path.join(d.encode(), grid)
            with open(path, "wb") as f:
                f.write(START)
            # The name as given: relative to the folder it is run in.
            subprocess.run([PROGRAM.encode(), b"--render", grid, b"--output", out.encode()] +
                           [o.encode() for o in options], env=ENV, cwd=d, check=True,
                           capture_output=True, timeout=120)
        data = open(out, "rb").read()
        texts_found = texts(data)
        expected = [("tEXt", "Software", VERSION), (sourceChunk, "Source", source),
                    ("tEXt", "Range", valueRange), ("tEXt", "Size", size)]
        assert texts_found == expected, (name, texts_found, expected)
        # Pillow, a reader of its own, takes the same texts back.
        image = Image.open(out)
        assert image.text == {k: v for _, k, v in expected}, (name, image.text)
        # The resolution, right after IHDR, only where asked for.
        found = [body for kind, body in chunks(data) if kind == b"pHYs"]
        if perMetre is None:
            assert found == [], name
        else:
            assert chunks(data)[1][0] == b"pHYs", name
            assert found == [struct.pack(">IIB", perMetre, perMetre, 1)], (name, found)


def main():
    failed = 0
    for name, case in CASES.items():
        try:
            test_case(name, *case)
            print("ok     ", name)
        except Exception as e:  # noqa: BLE001 - every failure is reported, then the next case
            failed += 1
            print("FAILED ", name, repr(e))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
