#pragma once
// A grid from text or CSV, one row per line (the format as io/grid_file.h tells it), read
// line by line; limits.onShape is told the width after the first row. Throws Exception
// naming what is wrong: "row 3, column 2: 'x' is not a valid floating point value" (the
// first bad cell in column order, as the window converts its cells), "row 4 has 5 numbers,
// row 1 has 6", "line 7 is longer than 67108864 bytes".
#include <memory>

#include "colour/field.h"
#include "io/chunk_reader.h"
#include "io/grid_file.h"
#include "io/node_source.h"

// "nan" (any case, either sign) is a node with no data: NaN.
Grid ReadTextGrid(ChunkReader& bytes, const GridLimits& limits);

// The same grid kept in a NodeStore (in memory while small, else in a temporary file), for
// grids of any size.
std::unique_ptr<NodeSource> ReadTextNodes(ChunkReader& bytes, const GridLimits& limits);
