"""Whether a screenshot shows a picture whole, every pixel, at some place on the screen. Both
are 8-bit binary PPM files: screen_shows.py SCREEN.ppm PICTURE.ppm; exit status 0 when it does."""
import sys


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    assert fields[0] == b"P6" and fields[3] == b"255", "an 8-bit binary PPM"
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at + 1:]
    return width, height, [pixels[y * width * 3:(y + 1) * width * 3] for y in range(height)]


def shows(screen, picture):
    """Whether the picture's first row is found on screen with every row under it."""
    sw, sh, srows = screen
    pw, ph, prows = picture
    for y in range(sh - ph + 1):
        at = srows[y].find(prows[0])
        while at >= 0:
            if at % 3 == 0 and all(srows[y + r][at:at + pw * 3] == prows[r] for r in range(ph)):
                return True
            at = srows[y].find(prows[0], at + 1)
    return False


sys.exit(0 if shows(read_ppm(sys.argv[1]), read_ppm(sys.argv[2])) else 1)
