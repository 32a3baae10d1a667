#!/usr/bin/python3
"""Hostile inputs through the real executable, each a named row: the run fails (exit 1; 2 for
wrong usage) within a time limit, its message names the file (or the option), the old output
file is untouched and nothing else appears beside it. The files are made here by numpy and
gdal_translate.

    real_data_hostile_test.py COLOURFIELD GDAL_TRANSLATE"""
import os
import struct
import subprocess
import sys
import tempfile
import threading
import zipfile

import numpy as np

PROGRAM, TRANSLATE = sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else ""
ENV = dict(os.environ, QT_QPA_PLATFORM="xcb", DISPLAY="", LC_ALL="C.UTF-8")
ENV.pop("WAYLAND_DISPLAY", None)
OLD = b"the old picture\n"
TIME_LIMIT = 30  # seconds: far beyond any of these; past it the run is taken to hang
failures = []


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def geotiff(work):
    """A 600 x 400 tiled, deflate-compressed float32 GeoTIFF of varied values."""
    raw = os.path.join(work, "small.raw")
    r, c = np.mgrid[0:400, 0:600]
    ((r * 7 + c * 13) % 997 + np.sin(r * c * 1e-3)).astype("<f4").tofile(raw)
    with open(os.path.join(work, "small.hdr"), "w") as header:
        header.write("ENVI\nsamples = 600\nlines = 400\nbands = 1\nheader offset = 0\n"
                     "file type = ENVI Standard\ndata type = 4\ninterleave = bsq\nbyte order = 0\n")
    tiff = os.path.join(work, "small.tif")
    subprocess.run([TRANSLATE, "-q", "-co", "TILED=YES", "-co", "COMPRESS=DEFLATE", "-if", "ENVI",
                    raw, tiff], check=True)
    return tiff


def lying_npz(work, name, method, claimed):
    """An .npz of one 50 x 50 float64 array whose zip entry claims `claimed` bytes uncompressed,
    in the local header and the central directory alike."""
    path = os.path.join(work, name)
    array = np.arange(2500, dtype="<f8").reshape(50, 50)
    with zipfile.ZipFile(path, "w", method) as z:
        with z.open("grid.npy", "w") as f:
            np.lib.format.write_array(f, array)
    data = bytearray(open(path, "rb").read())
    local = data.index(b"PK\x03\x04")
    central = data.index(b"PK\x01\x02")
    struct.pack_into("<I", data, local + 22, claimed)
    struct.pack_into("<I", data, central + 24, claimed)
    return write(path, bytes(data))


RAW_PASSWD = """<VRTDataset rasterXSize="16" rasterYSize="8">
  <VRTRasterBand dataType="Byte" band="1" subClass="VRTRawRasterBand">
    <SourceFilename relativeToVRT="0">/etc/passwd</SourceFilename>
    <ImageOffset>0</ImageOffset><PixelOffset>1</PixelOffset><LineOffset>16</LineOffset>
  </VRTRasterBand>
</VRTDataset>
"""
MEMORY_SOURCE = """<VRTDataset rasterXSize="16" rasterYSize="8">
  <VRTRasterBand dataType="Byte" band="1"><SimpleSource>
    <SourceFilename>MEM:::DATAPOINTER=0x1000,PIXELS=16,LINES=8,BANDS=1,DATATYPE=Byte</SourceFilename>
    <SourceBand>1</SourceBand></SimpleSource></VRTRasterBand>
</VRTDataset>
"""


def hdf5_outside(work, name, kind):
    """An HDF5 file whose one 8 x 16 dataset lies in another file: kept there raw ("external"),
    mapped from it ("virtual"), or reached by a link to it ("link"). None without h5py."""
    try:
        import h5py
    except ImportError:
        return None
    path = os.path.join(work, name)
    other = os.path.join(work, "other.h5")
    with h5py.File(other, "w") as f:
        f["values"] = np.arange(128, dtype="u1").reshape(8, 16)
    with h5py.File(path, "w", userblock_size=512 if kind == "user block" else 0) as f:
        if kind in ("external", "user block"):
            f.create_dataset("secret", shape=(8, 16), dtype="u1", external=[("/etc/passwd", 0, 128)])
        elif kind == "virtual":
            layout = h5py.VirtualLayout(shape=(8, 16), dtype="u1")
            layout[:] = h5py.VirtualSource(other, "values", shape=(8, 16))
            f.create_virtual_dataset("secret", layout)
        else:
            f["secret"] = h5py.ExternalLink(other, "values")
    if kind == "user block":  # a TIFF's first bytes before it: GDAL's HDF5 driver reads it still
        with open(path, "r+b") as f:
            f.write(b"II*\x00")
    return path


def vrt_of(work, name, source):
    """A VRT whose one band is band 1 of source, beside it."""
    return write(os.path.join(work, name), (
        '<VRTDataset rasterXSize="16" rasterYSize="8"><VRTRasterBand dataType="Byte" band="1">'
        f'<SimpleSource><SourceFilename relativeToVRT="1">{os.path.basename(source)}'
        '</SourceFilename><SourceBand>1</SourceBand></SimpleSource></VRTRasterBand>'
        '</VRTDataset>\n').encode())


def huge_npy(work):
    header = "{'descr': '<f8', 'fortran_order': False, 'shape': (1099511627776, 1099511627776), }"
    header += " " * (118 - len(header)) + "\n"
    return write(os.path.join(work, "huge.npy"), b"\x93NUMPY\x01\x00" + struct.pack("<H", 118)
                 + header.encode() + b"\0" * 4096)


def fifo_closed_empty(work):
    """A FIFO that a writer opens and closes without writing, once the reader is there."""
    path = os.path.join(work, "empty.fifo")
    os.mkfifo(path)

    def writer():
        try:
            fd = os.open(path, os.O_WRONLY)  # waits for the reader
            os.close(fd)
        except OSError:
            pass
    threading.Thread(target=writer, daemon=True).start()
    return path


def fifo_without_writer(work):
    """A FIFO no program ever writes into: the program's open must not wait for one."""
    path = os.path.join(work, "silent.fifo")
    os.mkfifo(path)
    return path


def release_fifo(path):
    """Opens the FIFO's reading end so that a writer still waiting (the program never opened
    it) is let go."""
    if path.endswith(".fifo"):
        try:
            os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))
        except OSError:
            pass


def main():
    with tempfile.TemporaryDirectory() as work:
        inputs, outputs = os.path.join(work, "in"), os.path.join(work, "out")
        os.mkdir(inputs)
        os.mkdir(outputs)
        tiff = geotiff(inputs) if TRANSLATE else None
        truncated = None
        if tiff:
            size = os.path.getsize(tiff)
            truncated = write(os.path.join(inputs, "truncated.tif"), open(tiff, "rb").read()[:size // 2])
        text_tif = write(os.path.join(inputs, "words.tif"), b"this is not a raster\nnor a grid\n")
        empty = write(os.path.join(inputs, "empty.txt"), b"")
        nan_csv = write(os.path.join(inputs, "nan.csv"), b"nan,nan,nan\nnan,nan,nan\n")
        flat = write(os.path.join(inputs, "flat.txt"), b"440 440 440\n440 440 440\n")
        grid = write(os.path.join(inputs, "grid.txt"), b"1 2 3\n4 5 6\n")
        folder = os.path.join(inputs, "folder")
        os.mkdir(folder)
        # name, make the input -> path, options, exit status, what the message holds (the path
        # where None)
        rows = [
            ("a truncated GeoTIFF", lambda: truncated, [], 1, None),
            ("a .tif that is text", lambda: text_tif, [], 1, None),
            ("a zero-byte file", lambda: empty, [], 1, None),
            (".npz, a stored entry claiming 1 GB",
             lambda: lying_npz(inputs, "stored.npz", zipfile.ZIP_STORED, 1 << 30), [], 1, None),
            (".npz, a deflated entry claiming 100 bytes",
             lambda: lying_npz(inputs, "deflated.npz", zipfile.ZIP_DEFLATED, 100), [], 1, None),
            (".npy header claiming 2^40 x 2^40", lambda: huge_npy(inputs), [], 1, None),
            ("a CSV of nan only", lambda: nan_csv, [], 1, None),
            ("a text grid all the same value", lambda: flat, [], 1, "every value is 440"),
            ("--band 0 (wrong usage)", lambda: tiff, ["--band", "0"], 2, "--band"),
            ("--band 99 of a one-band raster", lambda: tiff, ["--band", "99"], 1, None),
            ("--array on a text file", lambda: grid, ["--array", "a"], 1, None),
            ("a directory", lambda: folder, [], 1, None),
            ("/dev/zero", lambda: "/dev/zero", [], 1, None),
            ("a FIFO closed with nothing written", lambda: fifo_closed_empty(inputs), [], 1, None),
            ("a FIFO nothing is written into", lambda: fifo_without_writer(inputs), [], 1,
             "silent.fifo: nothing was written into this named pipe within 10 seconds"),
            # Files that would have GDAL read other files or memory.
            ("a VRT named .tif reading a file raw",
             lambda: write(os.path.join(inputs, "innocent.tif"), RAW_PASSWD.encode()), [], 1,
             "--allow-vrt"),
            ("a VRT named .csv reading a file raw",
             lambda: write(os.path.join(inputs, "grid.csv"), RAW_PASSWD.encode()), [], 1,
             "--allow-vrt"),
            ("a VRT of a memory address",
             lambda: write(os.path.join(inputs, "memory.tif"), MEMORY_SOURCE.encode()), [], 1,
             "--allow-vrt"),
            ("--allow-vrt: a VRT reading a file raw",
             lambda: write(os.path.join(inputs, "raw.vrt"), RAW_PASSWD.encode()), ["--allow-vrt"],
             1, "refused even with --allow-vrt"),
            ("--allow-vrt: a VRT of a memory address",
             lambda: write(os.path.join(inputs, "memory.vrt"), MEMORY_SOURCE.encode()),
             ["--allow-vrt"], 1, "is not a file on disk"),
            ("HDF5 kept raw in another file",
             lambda: hdf5_outside(inputs, "external.h5", "external"), [], 1, "kept in other files"),
            ("HDF5 mapped from another file",
             lambda: hdf5_outside(inputs, "virtual.h5", "virtual"), [], 1, "virtual dataset"),
            ("HDF5 linking to another file",
             lambda: hdf5_outside(inputs, "linked.h5", "link"), [], 1, "link to another file"),
            ("HDF5 behind a user block that looks like a TIFF",
             lambda: hdf5_outside(inputs, "posing.h5", "user block"), [], 1, "kept in other files"),
            ("--allow-vrt: a VRT of HDF5 kept raw in another file",
             lambda: (hdf5_outside(inputs, "external.h5", "external")
                      and vrt_of(inputs, "of_h5.vrt", os.path.join(inputs, "external.h5"))),
             ["--allow-vrt"], 1, "kept in other files"),
        ]
        for name, make, options, status, words in rows:
            path = make()
            if path is None:
                print(f"skip   {name}: gdal_translate (gdal-bin) or h5py (python3-h5py) is missing")
                continue
            out = write(os.path.join(outputs, "field.png"), OLD)
            try:
                run = subprocess.run([PROGRAM, "--render", path, "--output", out, "--quiet"] + options,
                                     env=ENV, capture_output=True, stdin=subprocess.DEVNULL,
                                     timeout=TIME_LIMIT)
                code, err = run.returncode, run.stderr.decode(errors="replace").strip()
            except subprocess.TimeoutExpired:
                code, err = "none: it hung", ""
            release_fifo(path)
            problems = []
            if code != status:
                problems.append(f"exit {code}, not {status}")
            if (words or path) not in err:
                problems.append(f"the message does not name {words or path}")
            if open(out, "rb").read() != OLD:
                problems.append("the old file changed")
            if os.listdir(outputs) != ["field.png"]:
                problems.append(f"files left: {sorted(os.listdir(outputs))}")
            print(("ok     " if not problems else "FAILED ") + f"{name}: "
                  + "; ".join(problems + [err.splitlines()[0] if err else "(no message)"]), flush=True)
            if problems:
                failures.append(name)
        # Asked for, a VRT of files on disk draws as they do, pixel for pixel (PPM: no text of
        # the grid's name).
        if tiff:
            vrt = write(os.path.join(inputs, "of_tiff.vrt"), (
                '<VRTDataset rasterXSize="600" rasterYSize="400"><VRTRasterBand dataType="Float32" '
                'band="1"><SimpleSource><SourceFilename relativeToVRT="1">small.tif</SourceFilename>'
                '<SourceBand>1</SourceBand></SimpleSource></VRTRasterBand></VRTDataset>\n').encode())
            pictures = []
            for grid, options in ((tiff, []), (vrt, ["--allow-vrt"])):
                out = os.path.join(outputs, "field.ppm")
                run = subprocess.run([PROGRAM, "--render", grid, "--output", out, "--quiet"] + options,
                                     env=ENV, capture_output=True, stdin=subprocess.DEVNULL,
                                     timeout=TIME_LIMIT)
                pictures.append(open(out, "rb").read() if run.returncode == 0 else run.stderr)
            same = pictures[0] == pictures[1] and pictures[0].startswith(b"P6")
            print(("ok     " if same else "FAILED ") + "--allow-vrt: a VRT of a GeoTIFF draws as the GeoTIFF")
            if not same:
                failures.append("VRT of a GeoTIFF")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
