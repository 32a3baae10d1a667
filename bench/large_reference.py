"""Large pictures and many colours as a numpy/matplotlib/Pillow user would make them, for the
benchmark's comparisons with the command line. Timed from outside (interpreter start and
imports included, as the command line's own start is).

  large_reference.py grid ROWS COLUMNS          the benchmark's grid, as text, to stdout
  large_reference.py stops GRID                 gdaldem color-relief's table of the five stops
  large_reference.py values COUNT               COUNT values from 0 to 1000, one a line
  large_reference.py render GRID CELL OUT.png   the field, CELL pixels from node to node
  large_reference.py colour MIN MAX IN OUT      one #RRGGBB line for each value of IN
  large_reference.py compare A.png B.png        largest channel difference and its share
  large_reference.py lines A B                  #RRGGBB lines that differ, largest difference
  large_reference.py resave IN.png OUT.png      IN's pixels written with Pillow's defaults
"""
import sys

import numpy as np

STOPS = ["#0000ff", "#00ffff", "#00ff00", "#ffff00", "#ff0000"]


def scale():
    from matplotlib.colors import LinearSegmentedColormap
    # As bench/numpy_reference.py: 4 bands of 255 steps and the top colour.
    return LinearSegmentedColormap.from_list("bcgyr", STOPS, N=1021)


def grid(rows, columns):
    """Smooth but not trivial: two waves, a peak and a slope, all nodes different."""
    r = np.arange(rows)[:, None]
    c = np.arange(columns)[None, :]
    g = (500 + 200 * np.sin(c * 0.21) * np.cos(r * 0.17)
         + 120 * np.exp(-((c - 40.0) ** 2 + (r - 20.0) ** 2) / 60) + 1.5 * c - 0.8 * r)
    for row in g:
        print(" ".join(f"{v:.4f}" for v in row))


def stops(path):
    g = np.loadtxt(path, ndmin=2)
    low, high = g.min(), g.max()
    for i, stop in enumerate(STOPS):
        print(repr(low + i * (high - low) / 4), *(int(stop[k:k + 2], 16) for k in (1, 3, 5)))


def values(count):
    """A fixed sequence of values from 000.000 to 999.999, one a line, written as digits
    (formatting ten million floats one by one would take longer than all that is timed)."""
    v = np.random.default_rng(18).integers(0, 1000000, count)
    lines = np.empty((count, 8), dtype=np.uint8)
    for place, column in zip(range(5, -1, -1), (0, 1, 2, 4, 5, 6)):
        lines[:, column] = ord("0") + v // 10**place % 10
    lines[:, 3] = ord(".")
    lines[:, 7] = ord("\n")
    sys.stdout.buffer.write(lines.tobytes())


def render(path, cell, out):
    from PIL import Image
    g = np.loadtxt(path, ndmin=2)
    rows, columns = g.shape
    low, high = g.min(), g.max()

    def along(n):
        t = np.arange((n - 1) * cell)
        node = t // cell
        return node, (t - node * cell).astype(np.float64)

    ny, oy = along(rows)
    nx, ox = along(columns)
    # Down the node columns first, then across, with the same formula: y0 + (y1 - y0) / N * x.
    down = g[ny] + (g[ny + 1] - g[ny]) / cell * oy[:, None]
    field = down[:, nx] + (down[:, nx + 1] - down[:, nx]) / cell * ox[None, :]
    field -= low
    field /= high - low
    rgb = scale()(field, bytes=True)[..., :3]
    Image.fromarray(np.ascontiguousarray(rgb), "RGB").save(out)


HEX = np.frombuffer(b"0123456789ABCDEF", dtype=np.uint8)


def colour(low, high, path, out):
    v = np.loadtxt(path, ndmin=1)  # one a line; faster here than np.fromfile(sep=" ")
    rgb = scale()((v - low) / (high - low), bytes=True)
    # "#RRGGBB\n" for each value, built as one byte array rather than a string per value.
    lines = np.empty((len(v), 8), dtype=np.uint8)
    lines[:, 0] = ord("#")
    lines[:, 1:7:2] = HEX[rgb[:, :3] >> 4]
    lines[:, 2:7:2] = HEX[rgb[:, :3] & 15]
    lines[:, 7] = ord("\n")
    with open(out, "wb") as f:
        f.write(lines.tobytes())


def compare(a, b):
    from PIL import Image
    x = np.asarray(Image.open(a).convert("RGB"), dtype=np.int16)
    y = np.asarray(Image.open(b).convert("RGB"), dtype=np.int16)
    # colourfield draws every node: its picture has the last node row and column too
    # ((C - 1) * N + 1 pixels a side), which the others leave out. The rest lies alike.
    rows, columns = min(x.shape[0], y.shape[0]), min(x.shape[1], y.shape[1])
    if max(x.shape[0], y.shape[0]) - rows > 1 or max(x.shape[1], y.shape[1]) - columns > 1:
        sys.exit(f"{a} and {b}: sizes differ: {x.shape} {y.shape}")
    d = np.abs(x[:rows, :columns] - y[:rows, :columns]).max(axis=2)
    print(f"{d.max()} {np.count_nonzero(d) / d.size:.6f} {np.count_nonzero(d > 8) / d.size:.6f}")


def lines(a, b):
    """Lines that differ, and the largest difference in any channel."""
    x = np.fromfile(a, dtype=np.uint8).reshape(-1, 8)[:, 1:7]
    y = np.fromfile(b, dtype=np.uint8).reshape(-1, 8)[:, 1:7]
    if x.shape != y.shape:
        sys.exit(f"{a} and {b} hold different numbers of lines")

    def channels(h):
        nibble = np.where(h >= ord("A"), h - ord("A") + 10, h - ord("0")).astype(np.int16)
        return nibble[:, 0::2] * 16 + nibble[:, 1::2]

    d = np.abs(channels(x) - channels(y)).max(axis=1)
    print(np.count_nonzero(d), d.max())


def resave(a, out):
    from PIL import Image
    Image.open(a).convert("RGB").save(out)


if __name__ == "__main__":
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "grid":
        grid(int(args[0]), int(args[1]))
    elif mode == "stops":
        stops(args[0])
    elif mode == "values":
        values(int(args[0]))
    elif mode == "render":
        render(args[0], int(args[1]), args[2])
    elif mode == "colour":
        colour(float(args[0]), float(args[1]), args[2], args[3])
    elif mode == "compare":
        compare(args[0], args[1])
    elif mode == "lines":
        lines(args[0], args[1])
    elif mode == "resave":
        resave(args[0], args[1])
    else:
        sys.exit(__doc__)
