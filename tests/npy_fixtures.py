#!/usr/bin/env python3
"""Writes the .npy and .npz files the numpy reader's tests read, as numpy writes them, each
with numpy's own float64 view of the array beside it (NAME.f64: astype(float64), row by row,
little-endian), and damaged archives made from real ones.

    npy_fixtures.py FOLDER"""
import os
import struct
import sys
import warnings
import zipfile
import zlib

import numpy as np

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = np.random.default_rng(23)


def expect(name, a):
    np.ascontiguousarray(a.astype("<f8")).tofile(os.path.join(out, name + ".f64"))


def save(name, a, version=None):
    path = os.path.join(out, name + ".npy")
    if version is None:
        np.save(path, a)
    else:
        with open(path, "wb") as f:
            np.lib.format.write_array(f, a, version=version)
    assert np.load(path).dtype == a.dtype
    expect(name, a)
    return path


def values(code, shape):
    """The extremes of the type, then random values across its range."""
    t = np.dtype(code)
    n = shape[0] * shape[1]
    if t.kind in "iu":
        info = np.iinfo(t)
        edge = [info.min, info.max, 0, 1, info.max - 1, info.min + 1]
        if t.itemsize == 8:
            # Beyond 2^53: rounded to nearest, ties to even.
            big = [2**53 + 1, 2**53 + 3, 2**63 - 1, 2**62 + 2**9 + 1, 2**62 + 2**9,
                   2**62 + 3 * 2**9, 2**54 + 2, 2**54 + 6]
            if t.kind == "u":
                big += [2**64 - 1, 2**64 - 1024, 2**63 + 1024, 2**63 + 1025, 2**63 + 3072]
            else:
                big += [-(2**53) - 1, -(2**53) - 3, -(2**63) + 1]
            edge += big
        rest = rng.integers(info.min, info.max, size=n, dtype=t.newbyteorder("="), endpoint=True)
    else:
        info = np.finfo(t)
        edge = [0.0, -0.0, np.nan, info.max, -info.max, info.tiny, info.smallest_subnormal,
                -info.smallest_subnormal, info.tiny * 0.75, 1 / 3, -2.5]
        rest = (rng.standard_normal(n) * rng.choice([1e-3, 1.0, 1e3], n)).astype(t)
    a = rest.astype(t)
    edge = edge[:n]
    a[: len(edge)] = np.array(edge, dtype=object).astype(t) if t.kind in "iu" else edge
    return a.reshape(shape)


TYPES = ["|i1", "|u1", "<i2", ">i2", "<u2", ">u2", "<i4", ">i4", "<u4", ">u4", "<i8", ">i8",
         "<u8", ">u8", "<f2", ">f2", "<f4", ">f4", "<f8", ">f8"]
NAMES = {"|i1": "Int8", "|u1": "Uint8"}
for code in TYPES:
    base = NAMES.get(code) or (("Little" if code[0] == "<" else "Big") +
                               {"i": "Int", "u": "Uint", "f": "Float"}[code[1]] +
                               str(int(code[2]) * 8))
    a = values(code, (7, 5))
    save(base + "C", a)
    save(base + "Fortran", np.asfortranarray(values(code, (4, 9))))
    assert np.isfortran(np.load(os.path.join(out, base + "Fortran.npy")))

save("Version2Int16", values("<i2", (3, 4)), (2, 0))
save("Version3Float16Fortran", np.asfortranarray(values(">f2", (5, 3))), (3, 0))
save("Float16Specials", np.array([[np.inf, -np.inf, np.nan], [6.1e-5, 5.96e-8, -65504]],
                                 dtype="<f2"))
a = np.ones((3, 4), dtype=">f4", order="F")
a[1, 2], a[2, 1], a[0, 0] = np.nan, np.inf, -np.inf
save("InfinitiesPassedThrough", a)
save("NotANumberKept", np.where(rng.random((6, 4)) < 0.3, np.nan, rng.random((6, 4))))
masked = np.ma.masked_array(rng.random((4, 5)), mask=rng.random((4, 5)) < 0.4)
save("MaskedArrayFilled", masked.filled(np.nan))
save("LargerThanAChunkFortran", np.asfortranarray(rng.integers(-30000, 30000, (120, 301)).astype(
                                                               ">i2")))
# Wide enough that Fortran order is read in bands of a few rows (5 of 4 MiB each).
save("FortranInBands", np.asfortranarray(rng.integers(-999, 999, (12, 100_000)).astype(">f4")))
save("LargerThanAChunk", rng.standard_normal((300, 70)).astype("<f4"))

# Archives: one array, several, stored and deflated.
one = values("<f8", (5, 6))
several = {"a": values("<i4", (3, 4)), "b": np.asfortranarray(values(">f4", (6, 2))),
           "c": values("|u1", (2, 2))}
np.savez(os.path.join(out, "One.npz"), one)
expect("One", one)
np.savez_compressed(os.path.join(out, "OneCompressed.npz"), grid=one)
expect("OneCompressed", one)
np.savez(os.path.join(out, "Several.npz"), **several)
np.savez_compressed(os.path.join(out, "SeveralCompressed.npz"), **several)
for key, a in several.items():
    expect("Several_" + key, a)
big = np.asfortranarray(rng.standard_normal((400, 300)))  # several chunks, deflated
np.savez_compressed(os.path.join(out, "LargeCompressed.npz"), big=big, small=one)
expect("LargeCompressed_big", big)


# Damaged archives, from real ones.
def raw(name):
    with open(os.path.join(out, name), "rb") as f:
        return bytearray(f.read())


def write(name, data):
    with open(os.path.join(out, name + ".npz"), "wb") as f:
        f.write(data)


def data_start(data, local):
    """Where a member's data starts, behind its local header."""
    names, extras = struct.unpack_from("<HH", data, local + 26)
    return local + 30 + names + extras


def entry(data, which=0):
    """The offset of a central directory entry and of its local header."""
    at = -1
    for _ in range(which + 1):
        at = data.index(b"PK\x01\x02", at + 1)
    return at, struct.unpack_from("<I", data, at + 42)[0]


stored = raw("One.npz")
deflated = raw("OneCompressed.npz")
central, local = entry(stored)
size = struct.unpack_from("<I", stored, central + 24)[0]

d = stored[:]  # the directory claims more than the file holds
struct.pack_into("<II", d, central + 20, size + 100000, size + 100000)
write("StoredSizeLies", d)
d = stored[:]  # ... or more than the member, within the file
struct.pack_into("<II", d, central + 20, size + 64, size + 64)
write("StoredSizeLiesWithinFile", d)
d = stored[:]
struct.pack_into("<I", d, central + 24, size - 8)
write("StoredSizesDiffer", d)
d = stored[:]
d[data_start(d, local) + 200] ^= 1  # a byte of the values
write("StoredBadCrc", d)
d = stored[:]
struct.pack_into("<H", d, central + 8, 1)
write("Encrypted", d)
d = stored[:]
struct.pack_into("<H", d, central + 10, 12)
write("UnknownMethod", d)
write("TruncatedArchive", stored[: len(stored) // 2])
write("CutBeforeDirectory", stored[:central] + stored[-22:])
d = stored[:]
struct.pack_into("<I", d, central + 42, len(stored) + 100)
write("LocalHeaderBeyondEnd", d)
d = stored[:]  # a huge directory claimed
struct.pack_into("<I", d, len(d) - 22 + 12, 0x7FFFFFFF)
write("DirectoryTooLarge", d)

central, local = entry(deflated)
size = struct.unpack_from("<I", deflated, central + 24)[0]
packed = struct.unpack_from("<I", deflated, central + 20)[0]
d = deflated[:]
struct.pack_into("<I", d, central + 24, size - 10)
write("InflatesToMore", d)
d = deflated[:]
struct.pack_into("<I", d, central + 24, size + 10)
write("InflatesToLess", d)
d = deflated[:]
struct.pack_into("<I", d, central + 16, struct.unpack_from("<I", d, central + 16)[0] ^ 1)
write("DeflatedBadCrc", d)
d = deflated[:]
struct.pack_into("<I", d, central + 20, packed // 2)
write("CompressedSizeLies", d)
d = deflated[:]
start = data_start(d, local)
d[start: start + 4] = b"\xff\xff\xff\xff"
write("DeflatedGarbage", d)

# Members that are not grids.
with zipfile.ZipFile(os.path.join(out, "ComplexMember.npz"), "w") as z:
    with z.open("z.npy", "w") as f:
        np.lib.format.write_array(f, np.zeros((2, 2), dtype=complex))
with zipfile.ZipFile(os.path.join(out, "TruncatedMember.npz"), "w",
                     compression=zipfile.ZIP_DEFLATED) as z:
    with z.open("t.npy", "w") as f:
        np.lib.format.write_array_header_1_0(f, {"descr": "<f8", "fortran_order": False,
                                                 "shape": (3, 4)})
        f.write(b"\0" * 90)
with zipfile.ZipFile(os.path.join(out, "Empty.npz"), "w") as z:
    pass
# Two members of one array's name (zip allows it; numpy reads the last): which is meant cannot
# be told, whichever is asked for. "a" and "a.npy" are one array's name too.
for name, members in (("TwoOfOneName", ["b.npy", "a.npy", "c.npy", "a.npy"]),
                      ("NamedWithAndWithoutNpy", ["a.npy", "a"])):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # zipfile warns of the duplicate: it is the point
        with zipfile.ZipFile(os.path.join(out, name + ".npz"), "w") as z:
            for k, member in enumerate(members):
                with z.open(member, "w") as f:
                    np.lib.format.write_array(f, one + k)
# ZIP64 records, as numpy writes them for arrays beyond 4 GiB: here with Python's limit for
# them lowered, so that a small array is written so (sizes, offsets and the end record).
limit = zipfile.ZIP64_LIMIT
zipfile.ZIP64_LIMIT = 100
np.savez(os.path.join(out, "Zip64.npz"), first=several["a"], w=one)
np.savez_compressed(os.path.join(out, "Zip64Compressed.npz"), first=several["a"], w=one)
zipfile.ZIP64_LIMIT = limit
expect("Zip64", one)
assert b"PK\x06\x06" in raw("Zip64.npz") and b"PK\x06\x06" in raw("Zip64Compressed.npz")

# An int8 grid of 16.8 million nodes, deflated: more than the node store holds in memory, so
# that it is kept in its temporary file (values (7 r + 3 c) mod 255 - 127). Written last: the
# tests take it for the sign that every file is made.
r, c = np.arange(4100, dtype="<i4")[:, None], np.arange(4100, dtype="<i4")
np.savez_compressed(os.path.join(out, "Int8Spilled.npz"),
                    grid=((7 * r + 3 * c) % 255 - 127).astype("|i1"))
