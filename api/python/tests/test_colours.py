"""colourfield.colours(): every colour as the exact model and the command line give it, for
every number type, layout and shape numpy has; the errors with the program's messages."""
import math
import tracemalloc

import numpy as np
import pytest

import colourfield
import exact_model
from exact_model import F


def rgb_of(word):
    """The model's colour word (0x00BBGGRR) as (red, green, blue)."""
    return (word & 0xFF, word >> 8 & 0xFF, word >> 16 & 0xFF)


def model(lo, hi, value):
    """(red, green, blue), or the message the model fails with."""
    try:
        return rgb_of(exact_model.value_to_color(lo, hi, value))
    except ArithmeticError as error:
        return str(error)


def band_limits(lo, hi):
    """The scale's five band limits, as the model computes them (those that are doubles)."""
    try:
        step = exact_model.store(exact_model.ext(exact_model.ext(F(hi) - F(lo)) * F(1, 4)))
        return [float(exact_model.store(exact_model.ext(exact_model.ext(i * step) + F(lo))))
                for i in range(5)]
    except ArithmeticError:
        return [lo, hi]


def colours_or_error(values, lo, hi):
    try:
        return [tuple(c) for c in colourfield.colours(np.array(values), lo, hi)]
    except (ValueError, ZeroDivisionError, OverflowError) as error:
        return error


def hex_lines(rgb):
    return "".join(f"#{r:02X}{g:02X}{b:02X}\n" for r, g, b in rgb).encode()


def cli_colours(cli, lo, hi, values):
    """The command line's colours of values (text lines in, #RRGGBB lines out) as (N, 3)."""
    text = "".join(f"{v!r}\n" for v in values).encode()
    out = cli(f"--colour", repr(lo), repr(hi), "-", stdin=text).stdout
    return np.frombuffer(bytes.fromhex(out.decode().replace("#", "").replace("\n", "")),
                         np.uint8).reshape(-1, 3)


# Ranges that meet the scale's hard places: ordinary and reversed, negative, zero at one end
# (and -0.0), tiny (subnormal), with huge ends, one step of a double wide, near overflow, and
# empty.
RANGES = [
    (0.0, 1024.0), (1024.0, 0.0), (-5.0, 5.0), (5.0, -5.0), (-255.0, 765.0), (0.1, 0.3),
    (-0.0, 1.0), (1.0, -0.0), (0.0, 1e-300), (5e-324, 2.5e-323), (-1e-310, 3e-310),
    (1e300, 1e300 * (1 + 2**-50)), (1.0, float(np.nextafter(1.0, 2.0))), (-1e308, 1e308),
    (-1.7e308, 1.7e308), (1.5e308, 1.7976931348623157e308), (-1.7976931348623157e308, 0.0),
    (3.0, 3.0), (-0.0, 0.0),
]


def hard_values(lo, hi):
    """Each band limit and the doubles either side of it, the ends, the values beyond them,
    zeros of both signs, the smallest subnormals, the largest doubles."""
    values = [0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308, 1e308, -1.7976931348623157e308,
              lo - (hi - lo), hi + (hi - lo), (lo + hi) / 2]
    with np.errstate(over="ignore"):
        for limit in band_limits(lo, hi):
            values += [limit, float(np.nextafter(limit, math.inf)),
                       float(np.nextafter(limit, -math.inf))]
    limits = band_limits(lo, hi)
    values += [(a + b) / 2 for a, b in zip(limits, limits[1:])]
    return [v for v in dict.fromkeys(values) if math.isfinite(v)]


@pytest.mark.parametrize("lo,hi", RANGES)
def test_hard_cases_against_model_and_command_line(cli, lo, hi):
    values = hard_values(lo, hi)
    expected = [model(lo, hi, v) for v in values]
    # One value at a time, as the model: the colour or the program's message.
    for value, want in zip(values, expected):
        got = colours_or_error([value], lo, hi)
        if isinstance(want, str):
            assert isinstance(got, Exception), (lo, hi, value, want, got)
            assert str(got) == f"index 0: {want}", (lo, hi, value)
            kind = OverflowError if "overflow" in want else ZeroDivisionError
            assert type(got) is kind, (lo, hi, value, got)
        else:
            assert got == [want], (lo, hi, value)
    # All at once through the command line, those that colour, byte for byte.
    good = [v for v, want in zip(values, expected) if not isinstance(want, str)]
    if good:
        ours = colourfield.colours(np.array(good), lo, hi)
        assert hex_lines(ours) == hex_lines(cli_colours(cli, lo, hi, good)), (lo, hi)
        # Many values at once (coloured from a table of buckets, on several threads): the
        # same colours.
        many = np.resize(np.array(good), 300_000)
        for threads in (1, 3):
            assert np.array_equal(colourfield.colours(many, lo, hi, threads=threads),
                                  np.resize(ours, (many.size, 3))), (lo, hi, threads)
    # The failures as the command line reports them.
    for value, want in zip(values, expected):
        if isinstance(want, str):
            result = cli("--colour", repr(lo), repr(hi), repr(value), check=False)
            assert result.returncode != 0 and want in result.stderr.decode(), (lo, hi, value)


def test_a_million_random_values_byte_for_byte(cli):
    rng = np.random.default_rng(25)
    lo, hi = -3.75, 1234.5
    limits = np.array(band_limits(lo, hi))
    span = hi - lo
    parts = [
        rng.uniform(lo - 0.1 * span, hi + 0.1 * span, 700_000),
        # A few steps of a double from each band limit.
        np.repeat(limits, 20_000) + rng.integers(-3, 4, 100_000) * np.spacing(np.repeat(limits, 20_000)),
        # Any finite double: far beyond the range, tiny, subnormal.
        rng.integers(0, 2**64, 200_000, dtype=np.uint64).view(np.float64),
    ]
    values = np.concatenate(parts)
    values = values[np.isfinite(values)][:1_000_000]
    rng.shuffle(values)
    ours = colourfield.colours(values, lo, hi)
    theirs = cli_colours(cli, lo, hi, values.tolist())
    assert ours.shape == theirs.shape == (values.size, 3)
    differ = np.flatnonzero((ours != theirs).any(axis=1))
    assert differ.size == 0, [(values[i], ours[i], theirs[i]) for i in differ[:5]]
    # And a reversed range over the same values, against the model for a sample.
    reversed_colours = colourfield.colours(values, hi, lo)
    for i in rng.choice(values.size, 300, replace=False):
        assert tuple(reversed_colours[i]) == model(hi, lo, values[i]), values[i]


DTYPES = ["f8", "f4", "f2", "i1", "i2", "i4", "i8", "u1", "u2", "u4", "u8"]


def samples(dtype):
    """Values of dtype across its whole range: its extremes, zero, and for floats the
    subnormals and -0.0; for 64-bit integers those that round on the way to a double."""
    info = np.finfo(dtype) if dtype.kind == "f" else np.iinfo(dtype)
    values = [info.min, info.max, 0, 1, info.max // 3 if dtype.kind != "f" else info.max / 3]
    if dtype.kind == "f":
        values += [-0.0, info.smallest_subnormal, -info.smallest_subnormal, info.tiny, 0.1]
    if dtype.kind != "f" and dtype.itemsize == 8:
        values += [2**53 + 1, 2**63 - 2**10 + 1, info.max - 1]
    return np.array(values).astype(dtype) if dtype.kind == "f" else np.array(values, dtype)


@pytest.mark.parametrize("code", DTYPES)
@pytest.mark.parametrize("order", ["<", ">"])
def test_every_number_type_in_both_byte_orders(code, order):
    dtype = np.dtype(order + code)
    values = samples(dtype)
    lo, hi = float(values.astype(np.float64).min()), float(values.astype(np.float64).max())
    lo, hi = (lo, hi) if lo < hi else (lo, lo + 1)
    ours = colourfield.colours(values, lo, hi)
    # Each value is the double numpy's astype(float64) makes of it.
    as_doubles = values.astype(np.float64)
    for value, colour in zip(as_doubles, ours):
        assert tuple(colour) == model(lo, hi, value), (dtype, value)
    assert np.array_equal(ours, colourfield.colours(as_doubles.astype("=f8"), lo, hi))


def test_layouts_read_where_they_lie():
    rng = np.random.default_rng(7)
    base = rng.uniform(-1, 11, (6, 7, 8))
    want = colourfield.colours(base.copy(), 0, 10)
    views = {
        "transposed": (base.transpose(2, 0, 1), want.transpose(2, 0, 1, 3)),
        "Fortran": (np.asfortranarray(base), want),
        "every other": (base[::2, :, 1::3], want[::2, :, 1::3]),
        "negative": (base[::-1, :, ::-2], want[::-1, :, ::-2]),
        "one column": (base[:, 3, :], want[:, 3, :]),
        "broadcast": (np.broadcast_to(base[0, 0], (5, 8)), np.broadcast_to(want[0, 0], (5, 8, 3))),
    }
    for name, (view, expected) in views.items():
        assert np.array_equal(colourfield.colours(view, 0, 10), expected), name
    # Unaligned doubles in swapped byte order, inside a byte buffer.
    raw = bytearray(1 + base.size * 8)
    raw[1:] = base.astype(">f8").tobytes()
    unaligned = np.frombuffer(raw, ">f8", offset=1).reshape(base.shape)
    assert not unaligned.flags.aligned
    assert np.array_equal(colourfield.colours(unaligned, 0, 10), want)


def test_shapes():
    assert colourfield.colours(np.float64(2.5), 0, 10).shape == (3,)
    assert colourfield.colours(np.array(10.0), 0, 10).tolist() == [255, 0, 0]
    assert colourfield.colours(5, 0, 10).tolist() == [0, 255, 0]
    assert colourfield.colours([[0, 10], [5, 7.5]], 0, 10).tolist() == [
        [[0, 0, 255], [255, 0, 0]], [[0, 255, 0], [255, 255, 0]]]
    assert colourfield.colours(np.zeros((2, 0, 3)), 0, 10).shape == (2, 0, 3, 3)
    assert colourfield.colours([], 0, 10).shape == (0, 3)
    assert colourfield.colours(np.zeros((2, 0)), 0, 10, nodata=True).shape == (2, 0, 4)
    # An empty array has no value to fail on, even against an empty range.
    assert colourfield.colours(np.zeros(0), 1, 1).shape == (0, 3)
    out = colourfield.colours(np.ones((2, 1, 3, 1, 2)), 0, 1)
    assert out.shape == (2, 1, 3, 1, 2, 3) and out.dtype == np.uint8 and out.flags.c_contiguous


def test_values_are_not_copied():
    # A million swapped, strided float32 values: any copy (as float64 or as they are) would
    # show in numpy's traced allocations beside the 3 MB of colours.
    values = np.linspace(0, 1, 2_000_000).astype(">f4")[::2]
    tracemalloc.start()
    try:
        out = colourfield.colours(values, 0, 1)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert out.nbytes == 3_000_000
    assert peak < out.nbytes + 1_000_000, peak


def test_errors_name_the_index():
    grid = np.zeros((3, 4))
    grid[1, 2] = np.nan
    grid[2, 0] = np.inf
    with pytest.raises(ValueError, match=r"^index \(1, 2\): nan is not a finite number$"):
        colourfield.colours(grid, 0, 1)
    with pytest.raises(ValueError, match=r"^index \(2, 0\): inf is not a finite number$"):
        colourfield.colours(grid, 0, 1, nodata=True)
    # The index is the caller's, whatever the layout: here transposed and reversed.
    with pytest.raises(ValueError, match=r"^index \(1, 1\): nan is not a finite number$"):
        colourfield.colours(grid.T[::-1], 0, 1)
    with pytest.raises(ValueError, match=r"^index 3: -inf is not a finite number$"):
        colourfield.colours([0, 1, 2, -np.inf, np.nan], 0, 1)
    with pytest.raises(ValueError, match=r"^nan is not a finite number$"):
        colourfield.colours(np.nan, 0, 1)
    with pytest.raises(ValueError, match=r"^index \(0, 1, 0\): inf is not a finite number$"):
        colourfield.colours(np.array([[[1], [np.inf]]], ">f2"), 0, 1)
    # Coloured in slices on several threads, the first bad value in C order is named.
    big = np.zeros((1000, 2000))
    big[900, 3], big[700, 5], big[700, 1999] = np.inf, np.nan, np.nan
    for threads in (1, 2, 3):
        with pytest.raises(ValueError, match=r"^index \(700, 5\): nan is not a finite number$"):
            colourfield.colours(big, -1, 1, threads=threads)


def test_arithmetic_errors(cli):
    cases = [
        ((0.0, 0.0, [1.0]), ZeroDivisionError, "Floating point division by zero"),
        ((2.0, 2.0, [2.0]), ZeroDivisionError, "Invalid floating point operation"),
        ((0.0, 1e-300, [0.5, -1.0, 1e300]), OverflowError, "Floating point overflow"),
        ((1e-300, 0.0, [1e-301, -1e300]), OverflowError, "Floating point overflow"),
    ]
    for (lo, hi, values), kind, message in cases:
        with pytest.raises(kind) as caught:
            colourfield.colours(values, lo, hi)
        index = len(values) - 1
        assert str(caught.value) == f"index {index}: {message}", (lo, hi, values)
        assert model(lo, hi, values[-1]) == message
        result = cli("--colour", repr(lo), repr(hi), repr(values[-1]), check=False)
        assert result.returncode != 0 and message in result.stderr.decode()


@pytest.mark.parametrize("values,kind", [
    (np.array([True, False]), "bool"),
    (np.array([1 + 2j]), "complex128"),
    (np.array([1, "a"], dtype=object), "object"),
    (np.array(["1.5"]), "<U3"),
    (np.zeros(2, dtype=[("a", "f8"), ("b", "i4")]), "[('a', '<f8'), ('b', '<i4')]"),
    (np.array(["2026-12-17"], dtype="datetime64[D]"), "datetime64[D]"),
    (np.zeros(2, np.longdouble), "float128"),
    ([1, None], "object"),
    ("1.5", "<U3"),
])
def test_arrays_of_other_things_are_refused(values, kind):
    with pytest.raises(TypeError, match="values must hold real numbers") as caught:
        colourfield.colours(values, 0, 1)
    assert kind in str(caught.value)


def test_masked_arrays_are_refused_not_unmasked():
    with pytest.raises(TypeError, match="masked array"):
        colourfield.colours(np.ma.masked_invalid([1.0, np.nan]), 0, 1)


def test_nodata():
    values = np.array([[0.0, np.nan, 5.0], [10.0, -9999.0, np.nan]])
    plain = colourfield.colours(np.nan_to_num(values, nan=1.0), 0, 10)
    with pytest.raises(ValueError, match=r"index \(0, 1\): nan"):
        colourfield.colours(values, 0, 10)
    with pytest.raises(ValueError, match=r"index \(0, 1\): nan"):
        colourfield.colours(values, 0, 10, nodata=False)
    for nodata, missing in [(True, np.isnan(values)), (np.nan, np.isnan(values)),
                            (-9999, np.isnan(values) | (values == -9999)),
                            (np.float32(-9999.0), np.isnan(values) | (values == -9999))]:
        out = colourfield.colours(values, 0, 10, nodata=nodata)
        assert out.shape == (2, 3, 4)
        assert np.array_equal(out[..., 3], np.where(missing, 0, 255)), nodata
        assert (out[missing] == 0).all(), nodata
        assert np.array_equal(out[~missing][:, :3], plain[~missing]), nodata
    # A no-data value is no-data in every number type it is read from.
    out = colourfield.colours(np.array([-32768, 0, 7], np.int16).astype(">i2"), 0, 10, nodata=-32768)
    assert out[:, 3].tolist() == [0, 255, 255]
    with pytest.raises(TypeError, match="nodata must be a number, not str"):
        colourfield.colours(values, 0, 10, nodata="nan")
    with pytest.raises(ValueError, match="^threads is 0; it must be 1 to 256$"):
        colourfield.colours(values, 0, 10, nodata=True, threads=0)
