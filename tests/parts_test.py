#!/usr/bin/python3
"""A picture made in parts by separate processes and joined: the real executable throughout.

Usage: parts_test.py COLOURFIELD

Each part is made by its own run of COLOURFIELD (--render --part K/N), as separate machines
would make them, and --join must give byte for byte the file one --render writes: PNG, PPM
and BMP, with the legend, on 1 and 2 threads, N = 1, 2 and 5, rows cut into several pieces,
more parts than pieces. Then what --join refuses (wrong order, missing, repeated, another
render, not a part file, cut short, damaged): exit 1, the message, the old file untouched.
"""

import os
import subprocess
import sys
import tempfile

PROGRAM = os.path.abspath(sys.argv[1])
ENV = dict(os.environ, QT_QPA_PLATFORM="xcb", DISPLAY="", LC_ALL="C.UTF-8")
ENV.pop("WAYLAND_DISPLAY", None)
START = b"442 440 440\n452 470 440\n463 448 440\n"
# The same shape and range as START, one value changed: another render of the same size.
CHANGED = b"442 440 440\n452 470 440\n463 449 440\n"
OLD = b"the old picture\n"
# A part file's header and end, around the picture's bytes.
HEAD, END = 88, 40


def run(args, expect=0):
    """Runs colourfield; returns its standard error. Fails unless it exits with expect."""
    process = subprocess.run([PROGRAM] + list(args), env=ENV, capture_output=True, timeout=120,
                             stdin=subprocess.DEVNULL)
    assert process.returncode == expect, (args, process.returncode, process.stderr)
    return process.stderr.decode()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def version():
    """What --version says: "colourfield VERSION"."""
    process = subprocess.run([PROGRAM, "--version"], env=ENV, capture_output=True, timeout=60)
    assert process.returncode == 0, process.stderr
    return process.stdout.decode().strip()


def make_parts(d, grid, n, ext, options, name="p"):
    """Parts 1 to n of grid's picture, each by its own process; their paths in order."""
    paths = []
    for k in range(1, n + 1):
        path = os.path.join(d, "%s%d.%s.part" % (name, k, ext))
        run(["--render", grid, "--part", "%d/%d" % (k, n), "--output", path, "--quiet"] + options)
        paths.append(path)
    return paths


def wide_grid(d):
    """Three rows of 400001 nodes: at --cell 1 each row of the picture is wider than a piece
    holds, so that pieces (and parts) begin and end inside rows."""
    path = os.path.join(d, "wide.txt")
    with open(path, "w") as f:
        for r in range(4):
            f.write(" ".join(str(440 + (i * 7919 + r * 13) % 31) for i in range(400001)) + "\n")
    return path


# The pictures split and joined: (name, grid, options). 3 x 3 at --cell 1000 is 2000 pixels
# a side, a dozen pieces; "wide" cuts every row in two pieces.
PICTURES = [
    ("legend_cell_1000", "start", ["--cell", "1000", "--legend"]),
    ("no_legend_range", "start", ["--cell", "700", "--range", "430", "480"]),
    ("rows_cut_in_pieces", "wide", ["--cell", "1"]),
]


def test_split_and_join_byte_for_byte():
    with tempfile.TemporaryDirectory() as d:
        grids = {"start": os.path.join(d, "start.txt"), "wide": wide_grid(d)}
        write(grids["start"], START)
        for name, grid, options in PICTURES:
            for ext in ("png", "ppm", "bmp"):
                for threads in ("1", "2"):
                    if name == "rows_cut_in_pieces" and ext != "png" and threads == "2":
                        continue  # the same pieces as on one thread; kept short
                    opts = options + ["--threads", threads]
                    whole = os.path.join(d, "whole." + ext)
                    run(["--render", grids[grid], "--output", whole, "--quiet"] + opts)
                    expected = read(whole)
                    for n in (1, 2, 5):
                        parts = make_parts(d, grids[grid], n, ext, opts)
                        joined = os.path.join(d, "joined." + ext)
                        run(["--join"] + parts + ["--output", joined])
                        assert read(joined) == expected, (name, ext, threads, n)
                        for p in parts:
                            os.unlink(p)
                        os.unlink(joined)


def test_parts_are_bands_in_order_as_equal_as_the_pieces_allow():
    # 2001 rows of 2001 pixels, 174 rows a piece: 12 pieces, the last of 87 rows; 5 parts
    # end after pieces 12 * K / 5 (rounded down): 2, 2, 3, 2 and 3 pieces.
    with tempfile.TemporaryDirectory() as d:
        grid = os.path.join(d, "g.txt")
        write(grid, START)
        parts = make_parts(d, grid, 5, "ppm", ["--cell", "1000"])
        sizes = [os.path.getsize(p) for p in parts]
        pixels = [s - HEAD - END for s in sizes]
        pixels[0] -= len(b"P6\n2001 2001\n255\n")
        assert sum(pixels) == 2001 * 2001 * 3, pixels
        piece = 174 * 2001 * 3
        assert pixels == [2 * piece, 2 * piece, 3 * piece, 2 * piece,
                          2 * piece + 87 * 2001 * 3], pixels


def test_more_parts_than_pieces():
    # One piece, seven parts: six hold nothing, and are still made and joined.
    with tempfile.TemporaryDirectory() as d:
        grid = os.path.join(d, "g.txt")
        write(grid, START)
        for ext in ("png", "bmp"):
            whole = os.path.join(d, "whole." + ext)
            run(["--render", grid, "--output", whole, "--legend", "--quiet"])
            parts = make_parts(d, grid, 7, ext, ["--legend"])
            # Part 1 carries the file's header and nothing more; only part 7 holds a piece.
            # A PNG's header: signature, IHDR, the render's text chunks, the zlib header's IDAT.
            texts = [("Software", version()), ("Source", grid), ("Range", "440 470"),
                     ("Size", "cell 100")]
            png = 8 + 25 + sum(12 + len(k) + 1 + len(v.encode()) for k, v in texts) + 14
            header = {"png": png, "bmp": 54}[ext]
            sizes = [os.path.getsize(p) for p in parts]
            assert sizes[:6] == [HEAD + header + END] + [HEAD + END] * 5, sizes
            joined = os.path.join(d, "joined." + ext)
            run(["--join"] + parts + ["--output", joined])
            assert read(joined) == read(whole), ext


def test_join_to_standard_output():
    with tempfile.TemporaryDirectory() as d:
        grid = os.path.join(d, "g.txt")
        write(grid, START)
        whole = os.path.join(d, "whole.png")
        run(["--render", grid, "--output", whole, "--cell", "500", "--quiet"])
        parts = make_parts(d, grid, 3, "png", ["--cell", "500"])
        process = subprocess.run([PROGRAM, "--join"] + parts + ["--output", "-"], env=ENV,
                                 capture_output=True, timeout=60)
        assert process.returncode == 0, process.stderr
        assert process.stdout == read(whole)
        # A damaged last part stops the join before its first byte, even on a stream.
        data = read(parts[2])
        write(parts[2], data[:500] + bytes([data[500] ^ 0x10]) + data[501:])
        process = subprocess.run([PROGRAM, "--join"] + parts + ["--output", "-"], env=ENV,
                                 capture_output=True, timeout=60)
        assert process.returncode == 1, process.stderr
        assert process.stdout == b"", len(process.stdout)
        assert process.stderr == (b"colourfield: %s is damaged: its bytes do not match their "
                                  b"check.\n" % parts[2].encode()), process.stderr


def test_join_to_a_stream_fails_whole():
    """A join that fails part way on a stream writes nothing of a picture that fits what is
    held back. Standard output appended to part 2: the join's own bytes change that part
    after it was checked, which the join finds when it comes to it, after part 1's bytes."""
    with tempfile.TemporaryDirectory() as d:
        grid = os.path.join(d, "g.txt")
        write(grid, START)
        whole = os.path.join(d, "whole.png")
        run(["--render", grid, "--output", whole, "--cell", "500", "--quiet"])
        parts = make_parts(d, grid, 3, "png", ["--cell", "500"])
        before = read(parts[1])
        with open(parts[1], "ab") as out:
            process = subprocess.run([PROGRAM, "--join"] + parts + ["--output", "-"], env=ENV,
                                     stdout=out, stderr=subprocess.PIPE, timeout=60)
        grown = read(parts[1])
        assert grown.startswith(before)
        written = grown[len(before):]
        # Whole or nothing: the picture after the part's bytes, or the part as it was.
        if process.returncode == 0:
            assert written == read(whole), len(written)
        else:
            assert written == b"", (len(written), len(read(whole)), process.stderr)


def test_a_fifo_among_the_parts_is_refused_without_waiting():
    """A FIFO among the parts (nobody writing it) is refused as a stream, never waited on."""
    with tempfile.TemporaryDirectory() as d:
        grid = os.path.join(d, "g.txt")
        write(grid, START)
        parts = make_parts(d, grid, 2, "png", ["--cell", "1000"])
        fifo = os.path.join(d, "p2.png.part.fifo")
        os.mkfifo(fifo)
        target = os.path.join(d, "joined.png")
        write(target, OLD)
        try:
            process = subprocess.run([PROGRAM, "--join", parts[0], fifo, "--output", target],
                                     env=ENV, capture_output=True, timeout=20,
                                     stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            raise AssertionError("--join waited on a FIFO among its parts")
        assert process.returncode == 1, process.stderr
        assert process.stderr.decode() == ("colourfield: Cannot read %s: a part file must be a "
                                           "file, not a stream.\n" % fifo), process.stderr
        assert read(target) == OLD


def test_no_data_is_the_same_however_it_is_written():
    """Parts rendered with one no-data value written two ways are of one render."""
    with tempfile.TemporaryDirectory() as d:
        grid = os.path.join(d, "g.txt")
        write(grid, b"442 -9999 440\n452 470 440\n463 448 440\n")
        options = ["--cell", "1000"]
        whole = os.path.join(d, "whole.png")
        run(["--render", grid, "--output", whole, "--nodata", "-9999", "--quiet"] + options)
        for one, two in [("-9999", "-9999.0"), ("-9999", "-9.999e3"), ("-9999.0", "-9999")]:
            first = make_parts(d, grid, 2, "png", options + ["--nodata", one], name="a")
            second = make_parts(d, grid, 2, "png", options + ["--nodata", two], name="b")
            joined = os.path.join(d, "joined.png")
            run(["--join", first[0], second[1], "--output", joined])
            assert read(joined) == read(whole), (one, two)
        # Another value is another render.
        other = make_parts(d, grid, 2, "png", options + ["--nodata", "-9998"], name="c")
        err = run(["--join", first[0], other[1], "--output", joined], expect=1)
        assert err == "colourfield: %s is from another render than %s.\n" % (other[1],
                                                                             first[0]), err


def refusals(d):
    """(name, the parts given, the message): a table of what --join refuses."""
    grid, other = os.path.join(d, "g.txt"), os.path.join(d, "other.txt")
    write(grid, START)
    write(other, CHANGED)
    p = make_parts(d, grid, 5, "png", ["--cell", "1000"])
    q = make_parts(d, other, 5, "png", ["--cell", "1000"], name="q")
    three = make_parts(d, grid, 3, "png", ["--cell", "1000"], name="t")
    ppm = make_parts(d, grid, 5, "ppm", ["--cell", "1000"], name="m")
    legend = make_parts(d, grid, 5, "png", ["--cell", "1000", "--legend"], name="l")
    text = os.path.join(d, "notes.txt")
    write(text, b"colourfield part\n")
    empty = os.path.join(d, "empty.part")
    write(empty, b"")
    png = os.path.join(d, "picture.png")
    run(["--render", grid, "--output", png, "--quiet"])
    return [
        ("out_of_order", [p[0], p[2], p[1], p[3], p[4]], "part 3 of 5 comes before part 2"),
        ("last_first", [p[4], p[0], p[1], p[2], p[3]], "part 5 of 5 comes before part 1"),
        ("missing", [p[0], p[1], p[2], p[4]], "part 4 of 5 is missing"),
        ("only_the_first", [p[0]], "part 2 of 5 is missing"),
        ("repeated", [p[0], p[1], p[1], p[2], p[3], p[4]],
         "part 2 of 5 is given twice: %s and %s" % (p[1], p[1])),
        ("another_grid", [p[0], p[1], q[2], p[3], p[4]],
         "%s is from another render than %s" % (q[2], p[0])),
        ("another_format", [p[0], ppm[1], p[2], p[3], p[4]],
         "%s is from another render than %s" % (ppm[1], p[0])),
        ("another_legend", [p[0], legend[1], p[2], p[3], p[4]],
         "%s is from another render than %s" % (legend[1], p[0])),
        ("another_count", [p[0], three[1], p[2]],
         "%s is one of 3 parts, %s one of 5" % (three[1], p[0])),
        ("text_file", [text], "%s is not a colourfield part file" % text),
        ("a_png", [p[0], png], "%s is not a colourfield part file" % png),
        ("empty_file", [empty], "%s is not a colourfield part file" % empty),
        ("a_folder", [d], "Cannot read %s: Is a directory" % d),
        ("no_such_file", [p[0], d + "/none.part"],
         "Cannot read %s/none.part: No such file or directory" % d),
    ]


def check_refused(d, name, parts, message):
    target = os.path.join(d, "joined.png")
    write(target, OLD)
    err = run(["--join"] + parts + ["--output", target], expect=1)
    assert err == "colourfield: %s.\n" % message, (name, err)
    assert read(target) == OLD, name
    stray = [f for f in os.listdir(d) if f.startswith(".cf")]
    assert not stray, (name, stray)


def test_refusals():
    with tempfile.TemporaryDirectory() as d:
        for name, parts, message in refusals(d):
            check_refused(d, name, parts, message)


def test_cut_short_and_damaged_parts():
    with tempfile.TemporaryDirectory() as d:
        grid = os.path.join(d, "g.txt")
        write(grid, START)
        parts = make_parts(d, grid, 2, "png", ["--cell", "1000"])
        whole = read(parts[1])
        bad = parts[1] + ".bad"
        cases = [
            ("inside_the_header", whole[:40], "%s is cut short: it ends inside its header"),
            ("before_the_end", whole[:-END], "%s is cut short (or still being written): its "
                                             "end is missing"),
            ("last_byte_missing", whole[:-1], "%s is cut short (or still being written): its "
                                              "end is missing"),
            ("half_the_pieces", whole[:len(whole) // 2] + whole[-END:],
             "%s is damaged: its length does not match its end's"),
            ("a_byte_of_the_pieces", whole[:1000] + bytes([whole[1000] ^ 1]) + whole[1001:],
             "%s is damaged: its bytes do not match their check"),
            ("a_byte_of_the_header", whole[:30] + bytes([whole[30] ^ 1]) + whole[31:],
             "%s is damaged: its header does not match its check"),
            ("magic_only", whole[:8], "%s is cut short: it ends inside its header"),
        ]
        # Each field of the end, one bit changed (found from its magic, wherever the end
        # lies): the raw length and adler32 go into the joined PNG's zlib check as they are.
        end = whole.rfind(b"\x89CFEND\r\n")
        for name, offset in [("end_bytes", 8), ("end_raw_length", 16), ("end_adler32", 24),
                             ("end_adler32_last_byte", 27), ("end_crc", 28)]:
            at = end + offset
            cases.append((name, whole[:at] + bytes([whole[at] ^ 1]) + whole[at + 1:],
                          "%s is damaged: its end does not match its check"))
        for name, data, message in cases:
            write(bad, data)
            check_refused(d, name, [parts[0], bad], message % bad)


def test_part_usage():
    with tempfile.TemporaryDirectory() as d:
        grid = os.path.join(d, "g.txt")
        write(grid, START)
        cases = [
            (["--part", "1/2", "--output", "x.jpg"], "--part makes PNG, PPM or BMP pictures, "
                                                     "not 'jpg'"),
            (["--part", "1/2", "--output", "x.tif.part"], "--part makes PNG, PPM or BMP "
                                                          "pictures, not 'tif'"),
            (["--part", "3/2", "--output", "x.part"], "--part takes K/N, whole numbers with "
                                                      "1 <= K <= N <= 10000"),
            (["--part", "0/2", "--output", "x.part"], "--part takes K/N, whole numbers with "
                                                      "1 <= K <= N <= 10000"),
            (["--part", "1/10001", "--output", "x.part"], "--part takes K/N, whole numbers "
                                                          "with 1 <= K <= N <= 10000"),
            (["--part", "2", "--output", "x.part"], "--part takes K/N, whole numbers with "
                                                    "1 <= K <= N <= 10000"),
        ]
        for args, message in cases:
            err = run(["--render", grid] + args, expect=2)
            assert err.startswith("colourfield: %s\n" % message), (args, err)
            assert not os.path.exists("x.part") and not os.path.exists("x.jpg")
        err = run(["--join", "--output", os.path.join(d, "x.png")], expect=2)
        assert err.startswith("colourfield: --join needs the part files"), err
        err = run(["--join", grid, "--render", grid, "--output", "x.png"], expect=2)
        assert err.startswith("colourfield: --join cannot be used with --colour or --render")
        err = run(["--join", grid, "--cell", "3", "--output", "x.png"], expect=2)
        assert err.startswith("colourfield: --cell goes with --render"), err


def test_join_refuses_a_name_of_another_format():
    with tempfile.TemporaryDirectory() as d:
        grid = os.path.join(d, "g.txt")
        write(grid, START)
        parts = make_parts(d, grid, 2, "ppm", [])
        target = os.path.join(d, "joined.png")
        err = run(["--join"] + parts + ["--output", target], expect=1)
        assert err == ("colourfield: Cannot save %s: the parts make a ppm picture, not "
                       "'png'\n" % target), err
        assert not os.path.exists(target)
        plain = os.path.join(d, "joined")
        run(["--join"] + parts + ["--output", plain])
        assert read(plain).startswith(b"P6\n201 201\n255\n")


def test_axes_are_refused_in_parts_with_the_reason():
    with tempfile.TemporaryDirectory() as d:
        grid = os.path.join(d, "g.txt")
        write(grid, START)
        target = os.path.join(d, "p1.png.part")
        err = run(["--render", grid, "--extent", "0", "30", "0", "20", "--axes", "--part", "1/2",
                   "--output", target], expect=1)
        assert err == ("colourfield: --axes is drawn in whole pictures only; render the figure "
                       "without --part.\n"), err
        assert not os.path.exists(target)


def main():
    tests = [(name, f) for name, f in sorted(globals().items()) if name.startswith("test_")]
    failed = 0
    for name, test in tests:
        try:
            test()
            print("ok      %s" % name)
        except Exception as e:  # report every case, not just the first failure
            failed += 1
            print("FAILED  %s: %r" % (name, e))
    print("%d failed" % failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
