"""A million values coloured by the command line from Python, in one run: today's text
pipeline (values printed as text, #RRGGBB lines parsed back) against the binary streams (.npy
on standard input, raw RGB bytes out). Both through files, as a script would hand them over.
Prints both times, their ratio, and checks that the colours are the same.
  python3 bench/stream_bench.py build/window/colourfield [COUNT]"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

program = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
values = np.random.default_rng(25).uniform(0, 1000, count)
folder = tempfile.mkdtemp()


def text_pipeline():
    path = os.path.join(folder, "values.txt")
    np.savetxt(path, values, fmt="%.17g")
    with open(path, "rb") as given:
        out = subprocess.run([program, "--colour", "10", "990", "-"], stdin=given,
                             stdout=subprocess.PIPE, check=True).stdout
    hexes = out.decode().split()
    return np.array([[int(h[1:3], 16), int(h[3:5], 16), int(h[5:7], 16)] for h in hexes],
                    dtype=np.uint8)


def binary_pipeline():
    path = os.path.join(folder, "values.npy")
    np.save(path, values)
    with open(path, "rb") as given:
        out = subprocess.run([program, "--colour", "10", "990", "-", "--colour-format", "rgb"],
                             stdin=given, stdout=subprocess.PIPE, check=True).stdout
    return np.frombuffer(out, dtype=np.uint8).reshape(count, 3)


start = time.perf_counter()
text = text_pipeline()
text_seconds = time.perf_counter() - start
start = time.perf_counter()
binary = binary_pipeline()
binary_seconds = time.perf_counter() - start
assert np.array_equal(text, binary), "the two pipelines disagree"
print(f"{count} values: text pipeline {text_seconds:.3f} s, binary streams {binary_seconds:.3f} s, "
      f"{text_seconds / binary_seconds:.1f}x faster")
