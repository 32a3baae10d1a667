#include "field.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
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

FieldAxis::FieldAxis(int nodes, long long pixels) : nodes_(nodes), pixels_(pixels) {
  if (nodes < 2 || pixels < 2 || pixels > 0x7FFFFFFF)
    throw std::invalid_argument("a field side needs 2 nodes and 2 to 2^31 - 1 pixels");
  const long long common = std::gcd((long long)(nodes - 1), pixels - 1);
  step_ = (nodes - 1) / common;
  span_ = (pixels - 1) / common;
}

double SampleField(const FieldLayout& field, long long x, long long y) {
  const int cx = field.x.NodeOf(x), cy = field.y.NodeOf(y);
  const double sx = static_cast<double>(field.x.Span()), sy = static_cast<double>(field.y.Span());
  const double ox = static_cast<double>(field.x.OffsetOf(x));
  const double oy = static_cast<double>(field.y.OffsetOf(y));
  const GridView& v = field.grid;
  // Beyond the last column or row the node's own value stands in: it carries no weight, and a
  // line from a node to itself is flat and never fails.
  const bool right = cx + 1 < field.x.Nodes(), below = cy + 1 < field.y.Nodes();
  const double topLeft = v(cx, cy);
  const double topRight = right ? v(cx + 1, cy) : topLeft;
  const double bottomLeft = below ? v(cx, cy + 1) : topLeft;
  const double bottomRight = right && below ? v(cx + 1, cy + 1) : right ? topRight : bottomLeft;
  if (!std::isnan(topLeft) && !std::isnan(topRight) && !std::isnan(bottomLeft) &&
      !std::isnan(bottomRight)) {
    const double a = Interpolate(bottomLeft, topLeft, 0, sy, oy);
    const double b = Interpolate(bottomRight, topRight, 0, sy, oy);
    return Interpolate(b, a, 0, sx, ox);
  }
  // A no-data node in the cell: only the nodes that carry weight are blended, and no line
  // is made from no-data (its difference would fail).
  constexpr double kNoData = std::numeric_limits<double>::quiet_NaN();
  if (oy == 0) {
    if (ox == 0) return topLeft;
    return std::isnan(topLeft) || std::isnan(topRight) ? kNoData
                                                       : Interpolate(topRight, topLeft, 0, sx, ox);
  }
  if (ox == 0 && !std::isnan(topLeft) && !std::isnan(bottomLeft))
    return Interpolate(bottomLeft, topLeft, 0, sy, oy);
  return kNoData;
}

namespace {

// The default: the window's 100 pixels a node where that keeps the picture within this many
// pixels on its longer side, less where it does not, and one pixel a node for grids larger.
constexpr long long kDefaultLongestSide = 4096;

// The other side, kept to the spacing's aspect (rounded half up).
long long KeptSide(long long given, long long nodesGiven, long long nodesOther) {
  const long long side =
      ((given - 1) * (nodesOther - 1) * 2 + (nodesGiven - 1)) / ((nodesGiven - 1) * 2) + 1;
  if (side > 0x7FFFFFFF) {
    throw Exception("the picture would be " + std::to_string(side) +
                    " pixels on one side, beyond 2147483647; give both sides with --size WxH");
  }
  return std::max(side, 2LL);
}

}  // namespace

std::pair<long long, long long> PictureSides(long long columns, long long rows, PictureSize size) {
  if (size.width > 0 || size.height > 0) {
    if (rows == 0) return {size.width, 0};
    if (size.width > 0 && size.height > 0) return {size.width, size.height};
    if (size.width > 0) return {size.width, KeptSide(size.width, columns, rows)};
    return {KeptSide(size.height, rows, columns), size.height};
  }
  long long cellX = size.cellX, cellY = size.cellY;
  if (cellX == 0) {
    // Before the rows are known the columns alone choose; the sides are worked out again
    // once they are.
    const long long longest = std::max(columns, rows) - 1;
    cellX = cellY = std::clamp((kDefaultLongestSide - 1) / longest, 1LL, (long long)kNodeSpacing);
  }
  return {(columns - 1) * cellX + 1, rows > 0 ? (rows - 1) * cellY + 1 : 0};
}
