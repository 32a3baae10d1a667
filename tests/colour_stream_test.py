#!/usr/bin/python3
"""--colour MIN MAX - with .npy on standard input and --colour-format hex, rgb and npy: the real
executable against itself and numpy.

Usage: colour_stream_test.py COLOURFIELD

The text stream is the reference: every array numpy writes (every real type, both byte
orders, C and Fortran order, 0-d, 1-d, 2-d, 3-d and empty) must give, byte for byte, the hex
lines the text stream gives for the same doubles (numpy's astype(float64), written by repr,
which reads back exactly), in C order; the npy output must be those colours decoded, as
uint8 with the input's shape and a 3; the rgb output the npy output's data. Then the
failures (bad magic, cut data, NaN and infinities by index, wrong types, hostile headers) and
what is out when they stop it.
"""

import os
import resource
import select
import struct
import subprocess
import sys
import tempfile

import numpy as np

PROGRAM = os.path.abspath(sys.argv[1])
ENV = dict(os.environ, QT_QPA_PLATFORM="xcb", DISPLAY="", LC_ALL="C.UTF-8")
ENV.pop("WAYLAND_DISPLAY", None)
MIN, MAX = "-100", "100"
rng = np.random.default_rng(25)

TYPES = ["|i1", "|u1", "<i2", ">i2", "<u2", ">u2", "<i4", ">i4", "<u4", ">u4", "<i8", ">i8",
         "<u8", ">u8", "<f2", ">f2", "<f4", ">f4", "<f8", ">f8"]


def run(args, data, expect=0):
    """Runs colourfield with data on standard input (a pipe); returns (stdout, stderr)."""
    process = subprocess.run([PROGRAM] + list(args), env=ENV, input=data, capture_output=True,
                             timeout=120)
    assert process.returncode == expect, (args, process.returncode, process.stderr[:300])
    return process.stdout, process.stderr.decode()


def npy_bytes(a):
    """a as np.save writes it, in its own order (Fortran where it is Fortran-contiguous)."""
    with tempfile.TemporaryFile() as f:
        np.save(f, a)
        f.seek(0)
        return f.read()


def header(descr, shape, fortran=False):
    """A hand-made version 1.0 .npy header."""
    text = "{'descr': %r, 'fortran_order': %s, 'shape': %r, }" % (descr, fortran, tuple(shape))
    text += " " * (-(len(text) + 11) % 64) + "\n"
    return b"\x93NUMPY\x01\x00" + struct.pack("<H", len(text)) + text.encode()


def text_hex(values, vmin=MIN, vmax=MAX):
    """The text stream's hex lines for these doubles, in this order."""
    text = "\n".join(repr(float(v)) for v in values).encode() + b"\n"
    return run(["--colour", vmin, vmax, "-"], text)[0]


def decoded(hex_lines, shape):
    """Hex lines as a uint8 array of shape + (3,)."""
    rgb = b"".join(bytes.fromhex(line[1:].decode()) for line in hex_lines.splitlines())
    return np.frombuffer(rgb, np.uint8).reshape(tuple(shape) + (3,))


def values(code, shape):
    """Values of the type around the range, its extremes first (beyond the range: red, blue;
    64-bit integers beyond 2^53, which round)."""
    t = np.dtype(code)
    n = int(np.prod(shape))
    if t.kind in "iu":
        info = np.iinfo(t)
        low, high = max(info.min, -130), min(info.max, 130)
        a = rng.integers(low, high, size=n, endpoint=True).astype(t)
        edge = [info.min, info.max]
        if t.itemsize == 8:
            edge += [2**53 + 1, 2**63 - 1] if t.kind == "u" else [-(2**53) - 1, 2**62 + 2**9 + 1]
    else:
        a = rng.uniform(-130, 130, size=n).astype(t)
        edge = [np.finfo(t).max, -np.finfo(t).max, -0.0, 100.0, -100.0, 50.0]
    edge = edge[:n]
    a[:len(edge)] = np.array(edge, dtype=object).astype(t)
    return a.reshape(shape)


def check_formats(a, reference, what):
    """The three formats for the array a against the reference hex lines of its values."""
    data = npy_bytes(a)
    hexed = run(["--colour", MIN, MAX, "-"], data)[0]
    assert hexed == reference, "%s: hex differs from the text stream's" % what
    want = decoded(reference, a.shape)
    npy = run(["--colour", MIN, MAX, "-", "--colour-format", "npy"], data)[0]
    with tempfile.TemporaryFile() as f:
        f.write(npy)
        f.seek(0)
        got = np.load(f)
    assert got.dtype == np.uint8 and got.shape == a.shape + (3,), (what, got.dtype, got.shape)
    assert b"'fortran_order': False" in npy[:128], what
    assert np.array_equal(got, want), "%s: npy differs from the hex colours" % what
    assert (len(npy) - got.nbytes) % 64 == 0, "%s: data not 64-byte aligned" % what
    rgb = run(["--colour", MIN, MAX, "-", "--colour-format", "rgb"], data)[0]
    assert rgb == want.tobytes(), "%s: rgb differs from the npy's data" % what


def test_every_type_order_and_shape():
    cases = []
    for code in TYPES:
        for shape in [(4, 5), (3, 4, 5)]:
            a = values(code, shape)
            cases.append(("%s %s C" % (code, shape), a))
            cases.append(("%s %s Fortran" % (code, shape), np.asfortranarray(a)))
        cases.append(("%s 1-d" % code, values(code, (9,))))
        cases.append(("%s 0-d" % code, values(code, (1,)).reshape(())))
    # Fortran order with axes of 1 between the long ones.
    cases.append(("Fortran (2, 1, 3, 2)", np.asfortranarray(values(">i4", (2, 1, 3, 2)))))
    # One text run for every reference, cut apart by the counts.
    flat = [a.astype(np.float64).ravel(order="C") for _, a in cases]
    lines = text_hex(np.concatenate(flat)).splitlines(keepends=True)
    start = 0
    for (what, a), f in zip(cases, flat):
        fortran = b"'fortran_order': True" in npy_bytes(a)[:128]
        assert fortran == ("Fortran" in what), what  # numpy wrote the order meant
        check_formats(a, b"".join(lines[start:start + f.size]), what)
        start += f.size


def test_fortran_order_with_one_long_axis_is_read_as_it_is():
    # numpy writes such arrays as C order; a header may still say Fortran, and the order
    # then changes nothing.
    a = values("<f8", (1, 6, 1))
    data = header("<f8", (1, 6, 1), fortran=True) + a.tobytes()
    reference = text_hex(a.ravel())
    assert run(["--colour", MIN, MAX, "-"], data)[0] == reference


def test_other_versions():
    a = values("<f4", (3, 3))
    reference = text_hex(a.astype(np.float64).ravel())
    for version in [(2, 0), (3, 0)]:
        with tempfile.TemporaryFile() as f:
            np.lib.format.write_array(f, np.asfortranarray(a), version=version)
            f.seek(0)
            data = f.read()
        assert data[6] == version[0]
        assert run(["--colour", MIN, MAX, "-"], data)[0] == reference, version


def test_large_arrays_cross_every_buffer():
    # Past the read chunk, the batch, the output's pieces and the held blocks of Fortran order.
    for what, a in [("float64 C", rng.uniform(-120, 120, 300_000)),
                    ("float32 Fortran", np.asfortranarray(
                        rng.uniform(-120, 120, (600, 500)).astype(">f4")))]:
        reference = text_hex(a.astype(np.float64).ravel())
        check_formats(a, reference, what)


def test_empty_arrays_give_empty_results():
    for shape in [(0,), (5, 0), (0, 3, 2)]:
        for vmin, vmax in [(MIN, MAX), ("5", "5")]:  # an empty range meets no value
            data = npy_bytes(np.zeros(shape, "<f8"))
            assert run(["--colour", vmin, vmax, "-"], data) == (b"", "")
            assert run(["--colour", vmin, vmax, "-", "--colour-format", "rgb"], data) == (b"", "")
            out = run(["--colour", vmin, vmax, "-", "--colour-format", "npy"], data)[0]
            with tempfile.TemporaryFile() as f:
                f.write(out)
                f.seek(0)
                got = np.load(f)
            assert got.shape == shape + (3,) and got.dtype == np.uint8, (shape, got.shape)
    # No text, no values: an empty (0, 3).
    out = run(["--colour", MIN, MAX, "-", "--colour-format", "npy"], b"  \n")[0]
    with tempfile.TemporaryFile() as f:
        f.write(out)
        f.seek(0)
        assert np.load(f).shape == (0, 3)


def test_text_and_single_values_in_every_format():
    text = b"-100 0\n50\t100 1e9\n"
    hexed = run(["--colour", MIN, MAX, "-"], text)[0]
    assert hexed == b"#0000FF\n#00FF00\n#FFFF00\n#FF0000\n#FF0000\n", hexed
    want = decoded(hexed, (5,))
    assert run(["--colour", MIN, MAX, "-", "--colour-format", "rgb"], text)[0] == want.tobytes()
    npy = run(["--colour", MIN, MAX, "-", "--colour-format", "npy"], text)[0]
    assert np.array_equal(np.load(_file(npy)), want) and np.load(_file(npy)).shape == (5, 3)
    # One VALUE.
    assert run(["--colour", "0", "100", "50", "--colour-format", "rgb"], b"")[0] == b"\0\xff\0"
    one = np.load(_file(run(["--colour", "0", "100", "50", "--colour-format", "npy"], b"")[0]))
    assert one.shape == (3,) and one.dtype == np.uint8 and list(one) == [0, 255, 0], one
    assert run(["--colour", "0", "100", "50", "--colour-format=hex"], b"")[0] == b"#00FF00\n"


def _file(data):
    f = tempfile.TemporaryFile()
    f.write(data)
    f.seek(0)
    return f


def loads(data):
    """Whether numpy loads these bytes as an array."""
    try:
        np.load(_file(data))
        return True
    except Exception:  # numpy's own errors vary with its version
        return False


def test_failures_name_the_value_and_keep_what_went_before():
    grid = rng.uniform(-90, 90, (5, 6))
    with_nan = grid.copy()
    with_nan[3, 4] = np.nan
    line = np.arange(20.0)
    line[12] = np.inf
    minus = np.arange(20.0)
    minus[0] = -np.inf
    full = decoded(text_hex(grid.ravel()), (30,))
    cut_c = npy_bytes(np.arange(10.0))[:-37]  # 5 whole values and 3 bytes of the sixth
    cut_f = npy_bytes(np.asfortranarray(grid.astype("<f4")))[:-(23 * 4 - 1)]  # 7 and a byte
    rows = [
        # name, input, range, message, colours out before it (C order)
        ("NaN by its index", npy_bytes(with_nan), (MIN, MAX),
         "index (3, 4): nan is not a finite number", full[:22]),
        ("NaN in Fortran order, the same", npy_bytes(np.asfortranarray(with_nan)), (MIN, MAX),
         "index (3, 4): nan is not a finite number", full[:22]),
        ("infinity in one axis", npy_bytes(line), ("0", "19"),
         "index 12: inf is not a finite number", decoded(text_hex(line[:12], "0", "19"), (12,))),
        ("minus infinity first", npy_bytes(minus), ("0", "19"),
         "index 0: -inf is not a finite number", np.zeros((0, 3), np.uint8)),
        ("NaN as a 0-d array", npy_bytes(np.array(np.nan)), (MIN, MAX),
         "index (): nan is not a finite number", np.zeros((0, 3), np.uint8)),
        ("overflow", npy_bytes(np.array([1e300])), ("0", "1e-300"),
         "index 0: Floating point overflow", np.zeros((0, 3), np.uint8)),
        ("empty range at the first value", npy_bytes(grid), ("5", "5"),
         "index (0, 0): Floating point division by zero", np.zeros((0, 3), np.uint8)),
        ("cut in C order", cut_c, ("0", "9"),
         "the .npy data is truncated: 43 of 80 bytes",
         decoded(text_hex(range(5), "0", "9"), (5,))),
        # Stored column by column, 5 a column: (0, 0) and (0, 1) are in, (0, 2) is not.
        ("cut in Fortran order", cut_f, (MIN, MAX),
         "the .npy data is truncated: 29 of 120 bytes",
         decoded(text_hex(grid.astype("<f4").astype(np.float64).ravel()[:2]), (2,))),
    ]
    for name, data, (vmin, vmax), message, before in rows:
        for fmt in ["hex", "rgb", "npy"]:
            out, err = run(["--colour", vmin, vmax, "-", "--colour-format", fmt], data, expect=1)
            assert err == "colourfield: %s.\n" % message, (name, fmt, err)
            rgb = before.reshape(-1, 3)
            if fmt == "hex":
                want = b"".join(b"#%02X%02X%02X\n" % tuple(c) for c in rgb)
                assert out == want, (name, out[-40:], want[-40:])
            elif fmt == "rgb":
                assert out == rgb.tobytes(), (name, len(out))
            else:
                # The header and the colours before it: less than the header promises.
                assert out.startswith(b"\x93NUMPY") and out.endswith(rgb.tobytes()), name
                assert not loads(out), "%s: a cut .npy loads" % name


def test_what_is_not_an_array_of_numbers_is_refused():
    rows = [
        ("bad magic", b"\x93NUMPX\x01\x00" + npy_bytes(np.zeros(3))[8:],
         "not a .npy file: no \\x93NUMPY at its start"),
        ("a lone first byte", b"\x93", "the .npy header is truncated"),
        ("object", npy_bytes(np.array([1, "x"], dtype=object)),
         "the .npy file holds object values ('|O'); colours need real numbers"),
        ("bool", npy_bytes(np.array([True, False])),
         "the .npy file holds bool values ('|b1'); colours need real numbers"),
        ("complex", npy_bytes(np.zeros(2, np.complex128)),
         "the .npy file holds complex128 values ('<c16'); colours need real numbers"),
        ("structured", npy_bytes(np.zeros(2, [("x", "<f8")])),
         "the .npy file holds a structured type; colours need real numbers"),
        ("shape beyond any file", header("<f8", (2**62, 2**62)) + b"\0" * 64,
         "the .npy array has shape (4611686018427387904, 4611686018427387904): more values "
         "than any file holds"),
    ]
    for name, data, message in rows:
        for fmt in ["hex", "npy"]:
            out, err = run(["--colour", MIN, MAX, "-", "--colour-format", fmt], data, expect=1)
            assert (out, err) == (b"", "colourfield: %s.\n" % message), (name, fmt, out[:60], err)


def test_text_failures_in_binary_formats():
    # rgb: the colours before the bad value are out; npy: nothing, as the count was not known.
    text = b"0 50\n100 x -5\n"
    err = "colourfield: line 2: 'x' is not a valid floating point value.\n"
    assert run(["--colour", "0", "100", "-", "--colour-format", "rgb"], text, 1) == (
        b"\0\0\xff\0\xff\0\xff\0\0", err)
    assert run(["--colour", "0", "100", "-", "--colour-format", "npy"], text, 1) == (b"", err)


def peak_kib(args, data):
    """Runs colourfield; returns its exit status, standard error and peak memory in KiB."""
    with tempfile.TemporaryFile() as f:
        f.write(data)
        f.seek(0)
        process = subprocess.Popen([PROGRAM] + args, env=ENV, stdin=f, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        err = process.stderr.read().decode()
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
    return process.returncode, err, usage.ru_maxrss


def test_hostile_shapes_cost_what_arrives():
    # A header promising 2^60 values over a few: refused at the cut, in the memory of any run.
    # Fortran order is held, but only as it arrives.
    _, _, baseline = peak_kib(["--colour", MIN, MAX, "-"], b"1\n")
    for fortran in [False, True]:
        data = header("<f8", (2**29, 2**30), fortran) + b"\0" * 4096
        code, err, peak = peak_kib(["--colour", MIN, MAX, "-", "--colour-format", "npy"], data)
        assert code == 1 and "the .npy data is truncated: 4096 of" in err, (fortran, code, err)
        assert peak < baseline + 16 * 1024, (fortran, peak, baseline)


def test_colours_go_out_as_values_come():
    # Half an array written, the pipe left open: its colours arrive before the rest is sent.
    a = rng.uniform(-90, 90, 2000)
    want = decoded(text_hex(a), (2000,)).tobytes()
    data = npy_bytes(a)
    head = len(data) - a.nbytes
    half = head + 1000 * 8
    process = subprocess.Popen([PROGRAM, "--colour", MIN, MAX, "-", "--colour-format", "rgb"],
                               env=ENV, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    try:
        process.stdin.write(data[:half])
        process.stdin.flush()
        got = b""
        ready = 1000 * 3  # the colours of the values sent
        while len(got) < ready:
            if not select.select([process.stdout], [], [], 60)[0]:
                break
            piece = os.read(process.stdout.fileno(), 1 << 16)
            if not piece:
                break
            got += piece
        assert got == want[:ready], (len(got), ready)
        process.stdin.write(data[half:])
        process.stdin.close()
        rest = process.stdout.read()
        assert process.wait(60) == 0, process.stderr.read()
        assert got + rest == want
    finally:
        process.kill()
        process.wait()


def main():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    tests = [(name, f) for name, f in sorted(globals().items()) if name.startswith("test_")]
    failed = 0
    for name, test in tests:
        try:
            test()
            print("ok      %s" % name, flush=True)
        except Exception as e:  # report every case, not just the first failure
            failed += 1
            print("FAILED  %s: %r" % (name, e), flush=True)
    print("%d failed" % failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
