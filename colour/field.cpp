#include "field.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "runtime/conversion.h"

Line::Line(double y1, double y0, double x0, double x1) : y0_(y0) {
  const double d = Store(Extended{y1} - y0);
  const double w = Store(Extended{x1} - x0);
  slope_ = Divide(d, w);
}

GridRange RangeOf(GridView grid) {
  // Both ends start at the first node, so an all-negative grid still reaches red.
  GridRange range{grid(0, 0), grid(0, 0)};
  for (int c = 0; c < grid.columns; ++c) {
    for (int r = 0; r < grid.rows; ++r) {
      const double v = grid(c, r);
      if (v > range.Max) range.Max = v;
      if (v < range.Min) range.Min = v;
    }
  }
  return range;
}

Grid LoadGrid(const GridTexts& cells) {
  Grid grid(3, 3);
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) {
      try {
        grid(c, r) = StrToFloat(cells[c][r]);
      } catch (const EConvertError& e) {
        throw ECellConvertError(e, c, r);
      }
    }
  }
  return grid;
}

double SampleField(const FieldLayout& field, int x, int y) {
  const int n = field.spacing;
  const int cx = x / n, cy = y / n;
  const int ox = x % n, oy = y % n;
  const GridView& v = field.grid;
  const double topLeft = v(cx, cy), topRight = v(cx + 1, cy);
  const double bottomLeft = v(cx, cy + 1), bottomRight = v(cx + 1, cy + 1);
  if (!std::isnan(topLeft) && !std::isnan(topRight) && !std::isnan(bottomLeft) &&
      !std::isnan(bottomRight)) {
    const double a = Interpolate(bottomLeft, topLeft, 0, n, oy);
    const double b = Interpolate(bottomRight, topRight, 0, n, oy);
    return Interpolate(b, a, 0, n, ox);
  }
  // A no-data node in the cell: only the nodes that carry weight are blended, and no line
  // is made from no-data (its difference would fail).
  constexpr double kNoData = std::numeric_limits<double>::quiet_NaN();
  if (oy == 0) {
    if (ox == 0) return topLeft;
    return std::isnan(topLeft) || std::isnan(topRight) ? kNoData
                                                       : Interpolate(topRight, topLeft, 0, n, ox);
  }
  if (ox == 0 && !std::isnan(topLeft) && !std::isnan(bottomLeft))
    return Interpolate(bottomLeft, topLeft, 0, n, oy);
  return kNoData;
}
