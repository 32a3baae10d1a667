#!/usr/bin/env python3
"""10 million float64 values to RGB bytes in Python, in one run: colourfield.colours against
matplotlib's colour map as a scientist would use it (cmap(norm(x), bytes=True) with a
five-stop LinearSegmentedColormap of blue, cyan, green, yellow, red). Prints each median
time, the ratio, and how many of matplotlib's colours differ from the exact ones.

    PYTHONPATH=build/api/python /usr/bin/python3 bench/python_bench.py [ROUNDS]
"""
import statistics
import sys
import time

import numpy as np
from matplotlib.colors import LinearSegmentedColormap, Normalize

import colourfield

COUNT = 10_000_000
VMIN, VMAX = -3.75, 1234.5
STOPS = ["#0000ff", "#00ffff", "#00ff00", "#ffff00", "#ff0000"]


def timed(call):
    start = time.perf_counter()
    result = call()
    return time.perf_counter() - start, result


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    values = np.random.default_rng(25).uniform(VMIN, VMAX, COUNT)
    norm = Normalize(VMIN, VMAX)
    maps = {N: LinearSegmentedColormap.from_list("bcgyr", STOPS, N=N) for N in (256, 1021)}
    times = {"colourfield": [], "one thread": [], 256: [], 1021: []}
    results = {}
    # Turn about, so that each meets the same load.
    for _ in range(rounds):
        seconds, results["colourfield"] = timed(lambda: colourfield.colours(values, VMIN, VMAX))
        times["colourfield"].append(seconds)
        seconds, _ = timed(lambda: colourfield.colours(values, VMIN, VMAX, threads=1))
        times["one thread"].append(seconds)
        for N, cmap in maps.items():
            seconds, rgba = timed(lambda: cmap(norm(values), bytes=True))
            times[N].append(seconds)
            results[N] = rgba
    exact = results["colourfield"]
    ours = statistics.median(times["colourfield"])
    print(f"{COUNT:,} float64 values to RGB, median of {rounds} rounds")
    print("| how | time | colourfield faster | colours not exact | largest difference |")
    print("|---|---|---|---|---|")
    print(f"| colourfield.colours(x, vmin, vmax) | {ours:.3f} s | | 0 | 0 |")
    one = statistics.median(times["one thread"])
    print(f"| colourfield.colours(x, vmin, vmax, threads=1) | {one:.3f} s | | 0 | 0 |")
    for N in maps:
        theirs = statistics.median(times[N])
        rgb = results[N][..., :3]
        differ = int((rgb != exact).any(axis=-1).sum())
        largest = int(np.abs(rgb.astype(int) - exact.astype(int)).max())
        print(f"| matplotlib cmap(norm(x), bytes=True), N={N} | {theirs:.3f} s | "
              f"{theirs / ours:.1f} x ({theirs / one:.1f} x on one thread) | "
              f"{differ:,} ({100 * differ / COUNT:.1f}%) | {largest} |")


if __name__ == "__main__":
    main()
