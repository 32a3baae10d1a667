/*
 * Copies blocks of nodes out of a grid in memory, serves a source upside down by reading the
 * mirrored band of rows and reversing it in place, and gathers a source into one grid.
 */
#include "io/node_source.h"

#include <algorithm>

void GridSource::Read(int firstRow, int rows, int firstColumn, int columns, double* out) const {
  for (int r = firstRow; r < firstRow + rows; ++r) {
    const double* row = grid_.Values().data() + std::size_t(r) * std::size_t(grid_.Columns());
    out = std::copy(row + firstColumn, row + firstColumn + columns, out);
  }
}

Grid ReadWhole(const NodeSource& source) {
  Grid grid(source.Columns(), source.Rows());
  source.Read(0, source.Rows(), 0, source.Columns(), grid.Row(0));
  return grid;
}

void FlippedRows::Read(int firstRow, int rows, int firstColumn, int columns, double* out) const {
  // Of 10 rows, rows 2 to 4 are the source's rows 5 to 7: 10 - 2 - 3 = 5.
  source_.Read(source_.Rows() - firstRow - rows, rows, firstColumn, columns, out);
  const std::size_t width = static_cast<std::size_t>(columns);
  for (int top = 0, bottom = rows - 1; top < bottom; ++top, --bottom)
    std::swap_ranges(out + top * width, out + (top + 1) * width, out + bottom * width);
}
