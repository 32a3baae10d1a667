/*
 * Words counts for messages, caps a grid's size at what an int can count, and throws the errors
 * for grids too small or too large.
 */
#include "io/grid_shape.h"

#include <algorithm>
#include <climits>

#include "runtime/errors.h"

std::string Counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

std::size_t MaxGridValues(const GridLimits& limits) {
  // With the default of 1 << 28 the caller's limit stands; INT_MAX decides only above 2147483647.
  return std::min<std::size_t>(limits.maxValues, INT_MAX);
}

void FailTooSmall(std::size_t rows, std::size_t columns) {
  if (rows == 0 || columns == 0) {
    throw Exception("no numbers: a grid needs at least 2 rows and 2 columns");
  }
  throw Exception("a grid needs at least 2 rows and 2 columns; this one has " +
                  Counted(rows, "row", "rows") + " and " + Counted(columns, "column", "columns"));
}

void FailTooMany(std::size_t maxValues) {
  throw Exception("too many numbers: a grid holds at most " + std::to_string(maxValues));
}
