"""colourfield.render(): the command line's pictures (--render, PPM and PNG) pixel for pixel,
the exact model's on small grids, and the errors with their places."""
import struct
import subprocess
import sys
import threading
import zlib
from pathlib import Path

import numpy as np
import pytest

import colourfield
import exact_model
from ppm import parse_ppm


def decode_ppm(data):
    """A binary PPM (P6, maxval 255) as an array (height, width, 3)."""
    width, height, pixels = parse_ppm(data)
    return np.frombuffer(pixels, np.uint8).reshape(height, width, 3)


def decode_png(data):
    """An 8-bit RGB or RGBA PNG (not interlaced) as an array (height, width, 3 or 4)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    channels = 4 if colour == 6 else 3
    raw = np.frombuffer(zlib.decompress(idat), np.uint8).reshape(height, 1 + width * channels)
    out = np.zeros((height, width * channels), np.int32)
    prior = np.zeros(width * channels, np.int32)
    for y in range(height):
        kind, line = raw[y, 0], raw[y, 1:].astype(np.int32)
        row = np.zeros_like(line)
        for i in range(line.size):
            a = row[i - channels] if i >= channels else 0
            b = prior[i]
            c = prior[i - channels] if i >= channels else 0
            if kind == 0:
                pred = 0
            elif kind == 1:
                pred = a
            elif kind == 2:
                pred = b
            elif kind == 3:
                pred = (a + b) // 2
            else:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
            row[i] = (line[i] + pred) & 0xFF
        out[y], prior = row, row
    return out.astype(np.uint8).reshape(height, width, channels)


def cli_picture(cli, tmp_path, grid, args, suffix):
    """The command line's picture of grid (given as .npy) with args."""
    np.save(tmp_path / "grid.npy", grid)
    output = tmp_path / f"picture.{suffix}"
    cli("--render", tmp_path / "grid.npy", *args, "--output", output)
    data = output.read_bytes()
    return decode_ppm(data) if suffix == "ppm" else decode_png(data)


START = np.array([[442, 440, 440], [452, 470, 440], [463, 448, 440]], np.float64)
RNG = np.random.default_rng(11)
WAVES = np.sin(np.linspace(0, 7, 9 * 13)).reshape(9, 13) * 1000 + RNG.uniform(-1, 1, (9, 13))
HOLES = WAVES.copy()
HOLES[2, 3] = np.nan
HOLES[6, 7:9] = np.nan
HOLES[4, 10] = -9999.0
INTEGERS = RNG.integers(-32768, 32767, (6, 5), dtype=np.int16)
INTEGERS[3, 3] = -32768

# (grid, render's keywords, the command line's options)
CASES = [
    (START, {}, []),
    (START, {"cell": 7}, ["--cell", "7"]),
    (WAVES, {"cell": (3, 5)}, ["--cell", "3,5"]),
    (START, {"cell": (10000, 1)}, ["--cell", "10000,1"]),  # the command line's largest spacing
    (WAVES, {"size": (101, 40)}, ["--size", "101x40"]),
    (WAVES, {"size": (50, None)}, ["--size", "50x"]),
    (WAVES, {"size": (None, 33)}, ["--size", "x33"]),
    (WAVES, {"size": (7, 5)}, ["--size", "7x5"]),  # fewer pixels than nodes
    (WAVES, {"cell": 4, "origin": "lower"}, ["--cell", "4", "--origin", "lower"]),
    (WAVES, {"cell": 2, "vmin": -500, "vmax": 2500}, ["--cell", "2", "--range", "-500", "2500"]),
    (WAVES.T.astype(">f4")[::-1], {"cell": 3}, ["--cell", "3"]),
    (INTEGERS, {"cell": 5}, ["--cell", "5"]),
]
NODATA_CASES = [
    (HOLES, {"cell": 4}, ["--cell", "4"]),
    (HOLES, {"cell": 3, "nodata": -9999}, ["--cell", "3", "--nodata", "-9999"]),
    (HOLES, {"size": (40, None), "origin": "lower", "nodata": -9999},
     ["--size", "40x", "--origin", "lower", "--nodata", "-9999"]),
    (INTEGERS.astype(">i2"), {"cell": 4, "nodata": -32768}, ["--cell", "4", "--nodata", "-32768"]),
]


@pytest.mark.parametrize("grid,options,args", CASES)
def test_pictures_as_the_command_line_draws_them(cli, tmp_path, grid, options, args):
    ours = colourfield.render(grid, **options)
    theirs = cli_picture(cli, tmp_path, np.ascontiguousarray(grid), args, "ppm")
    assert ours.dtype == np.uint8 and ours.shape == theirs.shape
    assert np.array_equal(ours, theirs)
    # Drawn in strips on several threads, the same picture.
    assert np.array_equal(colourfield.render(grid, threads=3, **options), ours)


@pytest.mark.parametrize("grid,options,args", NODATA_CASES)
def test_nodata_pictures_as_the_command_line_draws_them(cli, tmp_path, grid, options, args):
    # RGBA, as the command line's PNG, the no-data transparent.
    ours = colourfield.render(grid, **options)
    theirs = cli_picture(cli, tmp_path, np.ascontiguousarray(grid), args, "png")
    assert ours.shape[2] == 4 and np.array_equal(ours, theirs)
    assert (ours[..., 3] == 0).any()
    # In RGB the no-data takes a colour, as in the command line's PPM.
    ours = colourfield.render(grid, alpha=False, nodata_colour="#808000", **options)
    theirs = cli_picture(cli, tmp_path, np.ascontiguousarray(grid),
                         args + ["--nodata-colour", "#808000"], "ppm")
    assert np.array_equal(ours, theirs)
    assert np.array_equal(colourfield.render(grid, alpha=False, nodata_colour=(128, 128, 0),
                                             **options), ours)


def model_picture(columns, width, height, lo, hi):
    """The exact model's picture of a grid given as the model takes it ([column][row], None
    for no-data); no-data pixels as None."""
    picture = []
    for y in range(height):
        row = []
        for x in range(width):
            value = exact_model.sample_with_nodata(columns, x, y, size=(width, height))
            row.append(None if value is None else
                       exact_model.value_to_color(lo, hi, value))
        picture.append(row)
    return picture


@pytest.mark.parametrize("options", [{"cell": 4}, {"size": (11, 7)}, {"size": (4, 3)}])
def test_pictures_against_the_exact_model(options):
    grid = np.array([[442, 440, 440.5], [452, np.nan, 440], [463, 448, 1e-3], [1, 2, 3]])
    ours = colourfield.render(grid, **options)
    height, width = ours.shape[:2]
    columns = [[None if np.isnan(v) else v for v in column] for column in grid.T.tolist()]
    lo, hi = exact_model.grid_range(columns)
    want = model_picture(columns, width, height, lo, hi)
    for y in range(height):
        for x in range(width):
            word = want[y][x]
            expected = [0, 0, 0, 0] if word is None else [
                word & 0xFF, word >> 8 & 0xFF, word >> 16 & 0xFF, 255]
            assert ours[y, x].tolist() == expected, (x, y)


def test_alpha_and_channels():
    assert colourfield.render(START, cell=2).shape == (5, 5, 3)
    rgba = colourfield.render(START, cell=2, alpha=True)
    assert rgba.shape == (5, 5, 4) and (rgba[..., 3] == 255).all()
    assert np.array_equal(rgba[..., :3], colourfield.render(START, cell=2))
    holes = colourfield.render(HOLES, cell=2)
    assert holes.shape[2] == 4
    white = colourfield.render(HOLES, cell=2, alpha=False)
    missing = holes[..., 3] == 0
    assert (white[missing] == 255).all()
    assert np.array_equal(white[~missing], holes[~missing][:, :3])
    # Default: 100 pixels a node, fewer where the longer side would pass 4,096.
    assert colourfield.render(START).shape == (201, 201, 3)
    assert colourfield.render(np.zeros((2, 60)) + np.arange(60)).shape[:2] == (70, 4072)


def test_grid_errors(cli, tmp_path):
    flat = np.full((3, 4), 440.0)
    with pytest.raises(ValueError, match=r"^every value is 440; give the range, Min and Max$"):
        colourfield.render(flat)
    assert colourfield.render(flat, vmin=0, vmax=880, cell=1)[0, 0].tolist() == [0, 255, 0]
    infinite = np.arange(12.0).reshape(3, 4)
    infinite[1, 2] = -np.inf
    message = "row 2, column 3: -inf is not a finite number"
    with pytest.raises(ValueError, match=f"^{message}$"):
        colourfield.render(infinite)
    np.save(tmp_path / "inf.npy", infinite)
    result = cli("--render", tmp_path / "inf.npy", "--output", tmp_path / "x.ppm", check=False)
    assert message in result.stderr.decode()
    # Places are the grid's own rows, also drawn from the bottom up.
    with pytest.raises(ValueError, match=f"^{message}$"):
        colourfield.render(infinite, origin="lower")
    for grid, pattern in [
        (np.zeros((1, 5)), r"a grid of 1 x 5 nodes; it needs at least 2 x 2"),
        (np.zeros((5, 1)), r"a grid of 5 x 1 nodes"),
        (np.zeros(5), r"a grid has 2 dimensions \(rows, columns\), not 1"),
        (np.zeros((2, 2, 2)), r"a grid has 2 dimensions \(rows, columns\), not 3"),
        (np.full((2, 3), np.nan), r"the grid holds no values: every node is no-data"),
        (np.full((2, 3), 7), r"every node is no-data"),
    ]:
        with pytest.raises(ValueError, match=pattern):
            colourfield.render(grid, nodata=7)
    with pytest.raises(TypeError, match="grid must hold real numbers"):
        colourfield.render(np.zeros((2, 2), complex))


@pytest.mark.parametrize("options,kind,pattern", [
    ({"cell": 0}, ValueError, r"^cell is 0; it must be 1 to 10000$"),
    ({"cell": 10001}, ValueError, r"^cell is 10001; it must be 1 to 10000$"),
    ({"cell": (10001, 1)}, ValueError, r"^cell's x is 10001; it must be 1 to 10000$"),
    ({"cell": (2, 0)}, ValueError, r"^cell's y is 0"),
    ({"cell": 2**31}, ValueError, r"^cell is 2147483648"),
    ({"cell": 1.5}, TypeError, r"^cell must be a whole number, not float$"),
    ({"cell": True}, TypeError, r"^cell must be a whole number, not bool$"),
    ({"cell": (1, 2, 3)}, TypeError, r"^cell must be a pair"),
    ({"cell": 2, "size": (10, 10)}, ValueError, r"^give a spacing or a size, not both$"),
    ({"size": (None, None)}, ValueError, r"^size needs a width, a height or both$"),
    ({"size": (1, 10)}, ValueError, r"^size's width is 1; it must be 2 to"),
    ({"size": (10, -3)}, ValueError, r"^size's height is -3"),
    ({"size": 10}, TypeError, r"^size must be a pair"),
    ({"vmin": 0}, ValueError, r"^a range needs both Min and Max$"),
    ({"vmin": 0, "vmax": float("inf")}, ValueError, r"^Max: inf is not a finite number$"),
    ({"vmin": float("nan"), "vmax": 1}, ValueError, r"^Min: nan is not a finite number$"),
    ({"vmin": "0", "vmax": 1}, TypeError, r"^vmin must be a number, not str$"),
    ({"origin": "middle"}, ValueError, r"^origin is 'upper' or 'lower', not 'middle'$"),
    ({"nodata_colour": "#12345"}, ValueError, r"^nodata_colour '#12345' is not #RRGGBB$"),
    ({"nodata_colour": "#12345g"}, ValueError, r"is not #RRGGBB"),
    ({"nodata_colour": (256, 0, 0)}, ValueError, r"^nodata_colour's part is 256"),
    ({"nodata_colour": "red"}, ValueError, r"is not #RRGGBB"),
    ({"nodata_colour": 0xFF0000}, TypeError, r"^nodata_colour must be"),
    ({"alpha": 1}, TypeError, r"^alpha must be None, True or False, not int$"),
    ({"threads": 0}, ValueError, r"^threads is 0"),
    ({"nodata": "none"}, TypeError, r"^nodata must be a number, not str$"),
])
def test_option_errors(options, kind, pattern):
    with pytest.raises(kind, match=pattern):
        colourfield.render(START, **options)


def test_the_spacing_stops_where_the_command_lines_does(cli, tmp_path):
    np.save(tmp_path / "grid.npy", START)
    for cell in ("10001", "3,10001"):
        result = cli("--render", tmp_path / "grid.npy", "--cell", cell, "--output",
                     tmp_path / "x.ppm", check=False)
        assert result.returncode != 0 and "from 1 to 10000" in result.stderr.decode()
    for cell in (10001, (3, 10001)):
        with pytest.raises(ValueError, match=r" is 10001; it must be 1 to 10000$"):
            colourfield.render(START, cell=cell)


def test_arithmetic_errors_name_the_pixel(cli, tmp_path):
    with pytest.raises(ZeroDivisionError, match=r"^pixel \(0, 0\): Floating point division by zero$"):
        colourfield.render(START, vmin=5, vmax=5)
    # Two nodes whose difference leaves the double range, low in a large picture: every pixel
    # blending them overflows, the first at the top left of their cells. One thread or several,
    # the same pixel is named.
    grid = np.add.outer(np.arange(40.0), np.arange(30.0))
    grid[37, 20], grid[38, 20] = -1.7e308, 1.7e308
    cell = 25
    message = f"pixel ({19 * cell}, {37 * cell}): Floating point overflow"
    for threads in (1, 2, 5):
        with pytest.raises(OverflowError, match=rf"^{message.replace('(', '[(]').replace(')', '[)]')}$"):
            colourfield.render(grid, vmin=0, vmax=100, cell=cell, threads=threads)
    np.save(tmp_path / "grid.npy", grid)
    result = cli("--render", tmp_path / "grid.npy", "--range", "0", "100", "--cell", cell,
                 "--output", tmp_path / "x.ppm", check=False)
    # The command line names the same pixel, and the file.
    assert result.returncode != 0
    assert result.stderr.decode() == f"colourfield: {tmp_path / 'grid.npy'}: {message}.\n"
    # The model agrees on the pixel: the one before it colours, it fails.
    columns = grid.T.tolist()
    size = ((30 - 1) * cell + 1, (40 - 1) * cell + 1)
    assert exact_model.sample(columns, 19 * cell - 1, 37 * cell, size=size) is not None
    with pytest.raises(ArithmeticError, match="overflow"):
        exact_model.sample(columns, 19 * cell, 37 * cell, size=size)


def test_the_grid_is_read_where_it_lies():
    # The same picture from any layout and number type of the same values.
    grid = np.round(WAVES).astype(np.int32)
    want = colourfield.render(grid, cell=3)
    for view in (np.asfortranarray(grid), grid.astype(">i4"), grid.astype(np.float32),
                 np.ascontiguousarray(grid[::-1])[::-1], np.ascontiguousarray(grid.T).T,
                 grid.astype(np.int64).tolist()):
        assert np.array_equal(colourfield.render(view, cell=3), want)


@pytest.mark.parametrize("call", ["colours", "render"])
def test_the_gil_is_released(call):
    # With a long switch interval the main thread runs only when the worker lets go of the
    # GIL: if the call held it all along, the main thread would find the worker done.
    if call == "colours":
        values = np.linspace(0, 1, 10_000_000)
        work = lambda: colourfield.colours(values, 0, 1)  # noqa: E731
    else:
        work = lambda: colourfield.render(START, size=(3000, 3000), threads=1)  # noqa: E731
    state = {"started": threading.Event(), "done": False}

    def worker():
        state["started"].set()
        work()
        state["done"] = True

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        thread = threading.Thread(target=worker)
        thread.start()
        state["started"].wait()
        seen_done = state["done"]
        thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert not seen_done


def test_the_readme_script_draws_the_command_lines_picture(cli, tmp_path):
    script = Path(__file__).resolve().parents[3] / "docs" / "python-example" / "heat.py"
    result = subprocess.run([sys.executable, script], cwd=tmp_path, capture_output=True,
                            text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "#0000FF #00FFFF #00FF00 #FFFF00 #FF0000\n"
    (tmp_path / "grid.txt").write_text("442 440 440\n452 470 440\n463 448 440\n")
    cli("--render", tmp_path / "grid.txt", "--cell", "100", "--output", tmp_path / "cli.ppm")
    assert (tmp_path / "field.ppm").read_bytes() == (tmp_path / "cli.ppm").read_bytes()
