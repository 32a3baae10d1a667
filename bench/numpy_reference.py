"""The start grid's 200 x 200 field as a numpy/matplotlib user would make it: a bilinear
blend of the 3 x 3 grid and a blue-cyan-green-yellow-red colour map. Prints the median time
of one picture in microseconds, timed in-process (interpreter start excluded)."""
import json
import statistics
import sys
import timeit

import numpy as np
from matplotlib.colors import LinearSegmentedColormap

# [row][column], as on screen.
GRID = np.array([[442.0, 440.0, 440.0], [452.0, 470.0, 440.0], [463.0, 448.0, 440.0]])
SCALE = LinearSegmentedColormap.from_list(
    "bcgyr", ["#0000ff", "#00ffff", "#00ff00", "#ffff00", "#ff0000"], N=1021)

t = np.arange(200) / 100.0
node = np.minimum(t.astype(int), 1)
weight = t - node


def picture():
    # Down the node columns first, then across, as the field is defined.
    rows = GRID[node] * (1 - weight)[:, None] + GRID[node + 1] * weight[:, None]
    field = rows[:, node] * (1 - weight)[None, :] + rows[:, node + 1] * weight[None, :]
    low, high = GRID.min(), GRID.max()
    return SCALE((field - low) / (high - low), bytes=True)


assert picture().shape == (200, 200, 4)
runs = timeit.repeat(picture, number=20, repeat=int(sys.argv[1]) if len(sys.argv) > 1 else 15)
print(json.dumps({"numpy_matplotlib_us": statistics.median(runs) / 20 * 1e6}))
