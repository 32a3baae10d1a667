#!/usr/bin/env python3
"""An independent model of colourfield's colour arithmetic in exact rational numbers, with
every rounding (64-bit significand for intermediates, double where stored) done by hand.
The expected values in the tests that are not plain to see were worked out with it.

    python3 tests/exact_model.py              # the 0..1024 table and the start grid's digest

Slow (pure Python): a whole field takes about half a minute."""
from fractions import Fraction as F
import math
import sys

DOUBLE_MAX = F((2**53 - 1) * 2**971)


def rounded(x, bits, lowest_quantum=None):
    """x rounded to nearest, ties to even, at `bits` significant bits."""
    x = F(x)
    if x == 0:
        return F(0)
    sign, a = (-1 if x < 0 else 1), abs(x)
    e = a.numerator.bit_length() - a.denominator.bit_length()
    while F(2) ** e > a:
        e -= 1
    while F(2) ** (e + 1) <= a:
        e += 1
    q = e - bits + 1
    if lowest_quantum is not None:
        q = max(q, lowest_quantum)
    m = a / F(2) ** q
    n = math.floor(m)
    r = m - n
    if r > F(1, 2) or (r == F(1, 2) and n % 2):
        n += 1
    return sign * n * F(2) ** q


def ext(x):
    return rounded(x, 64)


def store(x):
    v = rounded(x, 53, -1074)
    if abs(v) > DOUBLE_MAX:
        raise ArithmeticError("Floating point overflow")
    return v


def divide(a, b):
    if b == 0:
        raise ArithmeticError("Invalid floating point operation" if a == 0
                              else "Floating point division by zero")
    return ext(a / b)


BAND_FACTOR = ext(F(4, 100))


def value_to_color(lo, hi, value):
    lo, hi, value = F(lo), F(hi), F(value)
    step = store(ext(ext(hi - lo) * F(1, 4)))
    limits = [store(ext(ext(i * step) + lo)) for i in range(5)]
    percent = store(ext(divide(ext(value - lo), ext(hi - lo)) * 100))
    if percent < 0:
        return 0x00FF0000
    position = ext(percent * BAND_FACTOR)
    if position >= 4:
        return 0x000000FF
    band = int(position)
    fraction = store(ext(divide(ext(value - limits[band]),
                                ext(limits[band + 1] - limits[band])) * 255))
    table = [[255, 0, 0, 0], [0, 255, 255, 0], [0, 0, 0, 255]]  # blue, green, red
    if band == 0:
        table[1][0] = int(fraction) & 255
    elif band == 1:
        table[0][1] = int(ext(255 - fraction)) & 255
    elif band == 2:
        table[2][2] = int(fraction) & 255
    else:
        table[1][3] = int(ext(255 - fraction)) & 255
    return table[0][band] << 16 | table[1][band] << 8 | table[2][band]


def interpolate(y1, y0, x0, x1, x):
    y1, y0, x0, x1, x = map(F, (y1, y0, x0, x1, x))
    d, w = store(ext(y1 - y0)), store(ext(x1 - x0))
    return store(ext(ext(divide(d, w) * x) + y0))


def place(i, nodes, pixels):
    """Pixel i of `pixels` at node position i (nodes - 1) / (pixels - 1): its node, its offset
    and the span the offset counts out of, the ratio in lowest terms."""
    g = math.gcd(nodes - 1, pixels - 1)
    step, span = (nodes - 1) // g, (pixels - 1) // g
    node = i * step // span
    return node, i * step - node * span, span


def sides(grid, spacing=100, size=None):
    """The picture's width and height: `size`, or nodes `spacing` apart with a pixel on each."""
    if size:
        return size
    return (len(grid) - 1) * spacing + 1, (len(grid[0]) - 1) * spacing + 1


def cell(grid, x, y, spacing=100, size=None):
    """The pixel's four nodes (top left, top right, bottom left, bottom right), a node beyond
    the last column or row standing in for itself, and the offsets and spans."""
    width, height = sides(grid, spacing, size)
    cx, ox, sx = place(x, len(grid), width)
    cy, oy, sy = place(y, len(grid[0]), height)
    right, below = cx + 1 < len(grid), cy + 1 < len(grid[0])
    tl = grid[cx][cy]
    tr = grid[cx + 1][cy] if right else tl
    bl = grid[cx][cy + 1] if below else tl
    br = grid[cx + 1][cy + 1] if right and below else (tr if right else bl)
    return (tl, tr, bl, br), (ox, sx), (oy, sy)


def sample(grid, x, y, spacing=100, size=None):
    """grid[column][row]; nodes `spacing` pixels apart, or pixels placed evenly over `size`."""
    (tl, tr, bl, br), (ox, sx), (oy, sy) = cell(grid, x, y, spacing, size)
    a = interpolate(bl, tl, 0, sy, oy)
    b = interpolate(br, tr, 0, sy, oy)
    return interpolate(b, a, 0, sx, ox)


def sample_with_nodata(grid, x, y, spacing=100, size=None):
    """sample() where no-data nodes are None: None for a pixel that a no-data node weighs in
    (at a node that node, on a node line its two nodes, inside a cell its four); where one in
    the pixel's cell weighs nothing, the nodes that do are blended alone."""
    nodes, (ox, sx), (oy, sy) = cell(grid, x, y, spacing, size)
    if None not in nodes:
        return sample(grid, x, y, spacing, size)
    top_left, top_right, bottom_left, _ = nodes
    if oy == 0 and ox == 0:
        return top_left
    if oy == 0:
        if top_left is None or top_right is None:
            return None
        return interpolate(top_right, top_left, 0, sx, ox)
    if ox == 0 and top_left is not None and bottom_left is not None:
        return interpolate(bottom_left, top_left, 0, sy, oy)
    return None


def grid_range(grid):
    """Smallest and largest node, compared strictly in column order from the first node,
    as the program loads a grid (the order tells -0.0 from 0.0). No-data nodes (None) are
    left out: the first node that holds a value starts both ends."""
    lo = hi = next(v for column in grid for v in column if v is not None)
    for column in grid:
        for v in column:
            if v is None:
                continue
            if v > hi:
                hi = v
            if v < lo:
                lo = v
    return lo, hi


def digest(grid):
    """FNV-1a over the colour words (little-endian) of the window's picture, the top-left
    200 x 200 of the field, in render order."""
    values = [v for column in grid for v in column]
    lo, hi = min(values), max(values)
    h = 0xCBF29CE484222325
    for y in range(200):
        for x in range(200):
            word = value_to_color(lo, hi, sample(grid, x, y))
            for k in range(4):
                h = ((h ^ (word >> 8 * k & 0xFF)) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


if __name__ == "__main__":
    for v in (0, 128, 256, 384, 512, 640, 768, 896, 1024):
        print(f"ValueToColor(0, 1024, {v}) = 0x{value_to_color(0, 1024, v):08X}")
    print(f"ValueToColor(-255, 765, 2^-50) = 0x{value_to_color(-255, 765, F(1, 2**50)):08X}")
    start = [[442, 452, 463], [440, 470, 448], [440, 440, 440]]  # [column][row]
    if "--quick" not in sys.argv:
        print(f"start grid digest = 0x{digest(start):016x}")
