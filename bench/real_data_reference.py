"""The picture a numpy user makes of a grid at one pixel per node: load the .npy, scale it to
the range of its values (NaN left out), colour it with matplotlib's LinearSegmentedColormap
on the five stops (NaN transparent), save the PNG with Pillow. The grid's last row and column
are left out, as the command line's picture of C x R nodes is (C - 1) x (R - 1) pixels.
Usage: real_data_reference.py GRID.npy OUT.png"""
import sys

import numpy as np
from matplotlib.colors import LinearSegmentedColormap
from PIL import Image

SCALE = LinearSegmentedColormap.from_list(
    "bcgyr", ["#0000ff", "#00ffff", "#00ff00", "#ffff00", "#ff0000"], N=1021)
SCALE.set_bad((0, 0, 0, 0))

grid = np.load(sys.argv[1])[:-1, :-1]
low, high = np.nanmin(grid), np.nanmax(grid)
rgba = SCALE((grid - low) / (high - low), bytes=True)
Image.fromarray(rgba, "RGBA").save(sys.argv[2])
