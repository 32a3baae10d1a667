#!/usr/bin/env python3
"""The words in a figure are what they say: figures with a colour bar and axes are written
by figure_sample, and an OCR engine (Debian's tesseract-ocr, English) reads back the pixels
where each number stands (cut out with ImageMagick): each must read as the number laid out
there. Exit 77 (skipped) only where tesseract is not installed;
the test command installs it.

Usage: figure_ocr_test.py FIGURE_SAMPLE
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

NUMBER = re.compile(r"^-?[0-9]+(\.[0-9]+)?(e[-+][0-9]+)?$")

# Field size, bar, further options: one of each bar place, both with axes, a range whose ends
# are labelled beside round values and one whose are not.
FIGURES = [
    ("below_axes", ["800", "800", "below", "--label", "Height (m)",
                    "--axes", "500000", "501000", "4200000", "4199000",
                    "--range", "1.2345e-05", "1234567.891"]),
    ("right_axes", ["800", "800", "right", "--title", "Anomaly",
                    "--axes", "-180", "180", "-90", "90", "--range", "-5", "5"]),
]


def read_lines(image, boxes, expected, d):
    """The text tesseract reads in each box of image: the boxes cut out and stacked, a line
    each, read at once; a line read otherwise than expected is read again alone (tesseract
    reads a stack's lines a little less surely than a line on its own)."""
    crops = []
    for i, (left, top, width, height) in enumerate(boxes):
        crop = os.path.join(d, "crop%d.png" % i)
        subprocess.run(["convert", image, "-crop", "%dx%d+%d+%d" % (width, height, left, top),
                        "+repage", "-bordercolor", "white", "-border", "12", crop], check=True)
        crops.append(crop)

    def tesseract(path, mode):
        read = subprocess.run(["tesseract", path, "-", "-l", "eng", "--psm", mode],
                              capture_output=True, text=True, check=True)
        return [line.replace(" ", "") for line in read.stdout.splitlines() if line.strip()]

    stacked = os.path.join(d, "stacked.png")
    subprocess.run(["convert"] + crops + ["-append", stacked], check=True)
    lines = tesseract(stacked, "6")
    if len(lines) != len(crops):
        lines = [""] * len(crops)
    for i, crop in enumerate(crops):
        if lines[i] != expected[i]:
            lines[i] = "".join(tesseract(crop, "7"))
    return lines


def main():
    sample = sys.argv[1]
    if shutil.which("tesseract") is None:
        print("tesseract is not installed (Debian's tesseract-ocr): skipped")
        return 77
    failures = 0
    with tempfile.TemporaryDirectory() as d:
        for name, args in FIGURES:
            image = os.path.join(d, name + ".png")
            made = subprocess.run([sample, image] + args, capture_output=True, text=True,
                                  check=True)
            boxes, expected = [], []
            for line in made.stdout.splitlines():
                box, text = line.split("\t")
                if NUMBER.match(text):
                    boxes.append([int(v) for v in box.split()])
                    expected.append(text)
            if len(expected) < 8:
                print("%s: only %d numbers laid out" % (name, len(expected)))
                failures += 1
                continue
            read = read_lines(image, boxes, expected, d)
            if read != expected:
                print("%s: laid out %s\n  read back %s" % (name, expected, read))
                failures += 1
            else:
                print("%s: all %d numbers read back: %s" % (name, len(expected), " ".join(read)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
