"""Grids as real data arrives, made at test time by numpy and gdal_translate, and the PNG the
command line writes read back a row at a time: shared by the real_data_* tests.

The grid's node at row r, column c is an integer (exact in int16, float32 and any sum):
    ((7 r + 3 c) mod 1001) - 300, from -300 to 700,
except for no-data nodes: NODATA where (13 r + 17 c) mod 97 = 0, and in the float32 grid NaN
where (r + 2 c) mod 1009 = 0 (NODATA in the int16 grid)."""
import os
import subprocess
import zlib

import numpy as np

import exact_model as m

NODATA = -9999
LOW, HIGH = -300, 700


def rows_of(first, count, columns, nan=True):
    """Rows first..first+count-1 of the grid, as float64 (NaN for NaN no-data)."""
    r = np.arange(first, first + count, dtype=np.int64)[:, None]
    c = np.arange(columns, dtype=np.int64)[None, :]
    values = ((7 * r + 3 * c) % 1001 - 300).astype(np.float64)
    values[(13 * r + 17 * c) % 97 == 0] = NODATA
    values[(r + 2 * c) % 1009 == 0] = np.nan if nan else NODATA
    return values


def write_geotiff(path, columns, rows, translate, band_rows=500):
    """A tiled, deflate-compressed float32 GeoTIFF with no-data NODATA (and NaN nodes), made
    by gdal_translate from a raw float32 file numpy writes with an ENVI header beside it."""
    raw = path + ".raw"
    with open(raw, "wb") as out:
        for first in range(0, rows, band_rows):
            rows_of(first, min(band_rows, rows - first), columns).astype("<f4").tofile(out)
    with open(path + ".hdr", "w") as header:
        header.write(f"ENVI\nsamples = {columns}\nlines = {rows}\nbands = 1\nheader offset = 0\n"
                     "file type = ENVI Standard\ndata type = 4\ninterleave = bsq\nbyte order = 0\n")
    subprocess.run([translate, "-q", "-of", "GTiff", "-a_nodata", str(NODATA), "-co", "TILED=YES",
                    "-co", "COMPRESS=DEFLATE", "-co", "NUM_THREADS=2", "--config",
                    "GDAL_CACHEMAX", "64", "-if", "ENVI", raw, path], check=True)
    os.remove(raw)
    os.remove(path + ".hdr")


def write_npy_int16(path, columns, rows, band_rows=500):
    """The same grid as an int16 .npy in C order, NODATA for every no-data node."""
    a = np.lib.format.open_memmap(path, mode="w+", dtype="<i2", shape=(rows, columns))
    for first in range(0, rows, band_rows):
        count = min(band_rows, rows - first)
        a[first:first + count] = rows_of(first, count, columns, nan=False)
    a.flush()
    del a


def colour_table(low, high):
    """RGB of every value from LOW to HIGH by the exact model, against the range low..high:
    an array indexed by value - LOW."""
    table = np.zeros((HIGH - LOW + 1, 3), dtype=np.uint8)
    for v in range(LOW, HIGH + 1):
        word = m.value_to_color(low, high, v)
        table[v - LOW] = (word & 0xFF, word >> 8 & 0xFF, word >> 16 & 0xFF)
    return table


def expected_row(y, width, table):
    """Row y of the RGBA picture at --cell 1: each pixel is its node's colour, or transparent
    black where the node has no data."""
    values = rows_of(y, 1, width)[0]
    missing = np.isnan(values) | (values == NODATA)
    index = np.where(missing, 0, values - LOW).astype(np.int64)
    pixels = np.zeros((width, 4), dtype=np.uint8)
    pixels[:, :3] = table[index]
    pixels[:, 3] = 255
    pixels[missing] = 0
    return pixels.reshape(-1)


class PngRows:
    """Reads a PNG from chunks of bytes as they come, keeping only the rows asked for
    (unfiltered) and checking every chunk's CRC and the whole's adler32."""

    def __init__(self, wanted):
        self.wanted, self.rows = set(wanted), {}
        self.pending, self.header, self.z, self.raw = b"", None, zlib.decompressobj(), b""
        self.row, self.ended, self.signature = 0, False, False

    def feed(self, data):
        self.pending += data
        if not self.signature:
            if len(self.pending) < 8:
                return
            assert self.pending[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
            self.pending, self.signature = self.pending[8:], True
        while len(self.pending) >= 12:
            size = int.from_bytes(self.pending[:4], "big")
            if len(self.pending) < size + 12:
                return
            kind, body = self.pending[4:8], self.pending[8:8 + size]
            crc = int.from_bytes(self.pending[8 + size:12 + size], "big")
            assert zlib.crc32(kind + body) == crc, f"bad CRC in {kind!r}"
            self.pending = self.pending[12 + size:]
            if kind == b"IHDR":
                self.header = body
                self.width = int.from_bytes(body[0:4], "big")
                self.height = int.from_bytes(body[4:8], "big")
                assert body[8] == 8 and body[9] in (2, 6), "not 8-bit RGB or RGBA"
                self.step = 3 if body[9] == 2 else 4
                self.stride = self.width * self.step + 1
            elif kind == b"IDAT":
                self._rows(self.z.decompress(body))
            elif kind == b"IEND":
                self._rows(self.z.flush())
                self.ended = True

    def _rows(self, data):
        self.raw += data
        whole = len(self.raw) // self.stride
        for i in range(whole):
            if self.row in self.wanted:
                line = np.frombuffer(self.raw, np.uint8, self.stride, i * self.stride)
                assert line[0] in (0, 1), f"row {self.row}: filter {line[0]}"
                pixels = line[1:].reshape(self.width, self.step)
                if line[0] == 1:  # Sub: a running sum along the row, modulo 256
                    pixels = np.cumsum(pixels, axis=0, dtype=np.uint8)
                self.rows[self.row] = pixels.reshape(-1)
            self.row += 1
        self.raw = self.raw[whole * self.stride:]

    def finish(self):
        assert self.ended and self.z.eof, "the PNG ends early"
        assert self.row == self.height and not self.raw, "rows missing or left over"
        return self
