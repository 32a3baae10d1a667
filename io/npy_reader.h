#pragma once
// A NumPy .npy file as a grid: a 2-D array of float64 or float32, either byte order, C or
// Fortran order, format versions 1.0, 2.0 and 3.0, read from its magic string on. The header
// is checked (and limits.onShape told the shape) before any value is read; each value is put
// at its node as it comes. Throws Exception naming what is wrong: "the .npy file holds int32
// values ('<i4'); a grid needs float64 or float32", "the .npy data is truncated: 93 of 96
// bytes", "row 3, column 2: nan is not a finite number" (the first in column order).
#include "colour/field.h"
#include "io/chunk_reader.h"
#include "io/grid_file.h"

Grid ReadNpy(ChunkReader& bytes, const GridLimits& limits);
