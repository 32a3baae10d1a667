#include "colour/render.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace {

// How far a double estimate of a blend between a and b may lie from the exact blend: the
// exact one lies within 3 units of 2^-53 of the larger end from the true line, an estimate
// made from an offset (a difference, a division, two products and two sums) within 13, a
// few subnormal steps near zero, so 2^-48 of it bounds their distance.
double BlendError(double a, double b) {
  return std::max(std::fabs(a), std::fabs(b)) * 0x1p-48 + 0x1p-1070;
}

}  // namespace

// Each pixel gets exactly ValueToColor(Min, Max, SampleField(x, y)), errors included, with
// what does not change along a row segment (the pixels between two node columns) worked out
// once: the two vertical blends, the line across them and the scale, which depends on Min
// and Max alone. Most pixels' colours are settled from a double estimate of the blend; the
// rest compute it exactly. A segment with a no-data node among its four is drawn pixel by
// pixel from the nodes that carry weight, as SampleField does; the others never look at
// no-data. A node beyond the last row or column is never read.
void RenderField(const FieldLayout& field, double Min, double Max, PixelTarget& target,
                 int firstRow, int rowCount, int firstColumn, int columnCount) {
  const GridView& grid = field.grid;
  const FieldAxis &across = field.x, &down = field.y;
  const double spanX = static_cast<double>(across.Span());
  const double spanY = static_cast<double>(down.Span());
  const FastColourScale scale(Min, Max);
  if (rowCount <= 0 || columnCount <= 0) return;
  // The node columns the part's pixels blend: from its first pixel's to the one after its
  // last pixel's, where there is one.
  const int end = firstColumn + columnCount;
  const int firstNode = across.NodeOf(firstColumn);
  const int lastNode = std::min(across.NodeOf(end - 1) + 1, across.Nodes() - 1);
  const std::size_t nodes = std::size_t(lastNode - firstNode) + 1;
  // The lines down the node columns of the current row of cells, each made where the
  // pixel-by-pixel computation first needs it (and would first fail on it), kept for the
  // next rows of the same cells. Where no rows share them, or keeping them would cost more
  // than a quarter byte a pixel, each row makes its own: the same values, the same errors.
  const bool keepLines =
      rowCount > 1 && down.Span() > down.Step() &&
      nodes * sizeof(std::optional<Line>) <= std::size_t(columnCount) * std::size_t(rowCount) / 4;
  std::vector<std::optional<Line>> lines(keepLines ? nodes : 0);
  // The colours of the part's pixels in one segment.
  const long long widest = (across.Span() + across.Step() - 1) / across.Step() + 1;
  std::vector<TColor> colours(std::size_t(std::min<long long>(widest, columnCount)));
  int linesRow = -1;
  for (int y = firstRow; y < firstRow + rowCount; ++y) {
    const int cy = down.NodeOf(y);
    const long long offsetY = down.OffsetOf(y);
    const double oy = static_cast<double>(offsetY);
    const bool below = cy + 1 < down.Nodes();
    if (keepLines && cy != linesRow) {
      std::fill(lines.begin(), lines.end(), std::nullopt);
      linesRow = cy;
    }
    // The row's value on node column c, worked out once, when first needed. Only for a
    // column whose two nodes hold values: a line from no-data would fail. On the last row,
    // the node itself.
    const auto valueOn = [&](int c) {
      if (!below) return grid(c, cy);
      if (!keepLines) return Line(grid(c, cy + 1), grid(c, cy), 0, spanY).At(oy);
      std::optional<Line>& line = lines[std::size_t(c - firstNode)];
      if (!line) line.emplace(grid(c, cy + 1), grid(c, cy), 0, spanY);
      return line->At(oy);
    };
    // Whether node column c has a no-data node in this row of cells.
    const auto noDataOn = [&](int c) {
      return std::isnan(grid(c, cy)) || (below && std::isnan(grid(c, cy + 1)));
    };
    // The value and no-data of the segment before's right node column, which is this one's
    // left where the segments follow each other.
    int before = -2;
    bool rightKnown = false, rightNoData = false;
    double right = 0;
    for (int lo = firstColumn; lo < end;) {
      const int cx = across.NodeOf(lo);
      const bool hasRight = cx + 1 < across.Nodes();
      const int hi = static_cast<int>(
          std::min<long long>(end, hasRight ? across.FirstPixel(cx + 1) : across.Pixels()));
      const bool follows = before == cx - 1;
      before = cx;
      const bool leftNoData = follows ? rightNoData : noDataOn(cx);
      rightNoData = hasRight && noDataOn(cx + 1);
      if (!follows) rightKnown = false;
      if (leftNoData || rightNoData) {
        rightKnown = false;
        int done = lo;
        try {
          // The nodes that carry weight: on a node row (offset 0 down) the segment's two top
          // nodes, and at its left node the one; below it, the left column's two at the left
          // node and all four inside, where one at least is no-data.
          const double topLeft = grid(cx, cy), topRight = hasRight ? grid(cx + 1, cy) : topLeft;
          std::optional<Line> line;
          for (; done < hi; ++done) {
            const long long offsetX = across.OffsetOf(done);
            TColor& colour = colours[std::size_t(done - lo)];
            if (offsetY == 0 && offsetX == 0) {
              colour = std::isnan(topLeft) ? kNoDataColour : scale.Colour(topLeft);
            } else if (offsetY == 0) {
              if (std::isnan(topLeft) || std::isnan(topRight)) {
                colour = kNoDataColour;
              } else {
                if (!line) line.emplace(topRight, topLeft, 0, spanX);
                colour = scale.Colour(line->At(static_cast<double>(offsetX)));
              }
            } else if (offsetX == 0 && !leftNoData) {
              colour = scale.Colour(valueOn(cx));
            } else {
              colour = kNoDataColour;
            }
          }
        } catch (...) {
          target.SetPixels(lo, y, colours.data(), done - lo);
          throw;
        }
        target.SetPixels(lo, y, colours.data(), hi - lo);
        lo = hi;
        continue;
      }
      const double a = rightKnown ? right : valueOn(cx);
      if (!hasRight) {
        // The last node column: its one pixel lies on it.
        colours[0] = scale.Colour(a);
        target.SetPixels(lo, y, colours.data(), 1);
        lo = hi;
        continue;
      }
      const double b = right = valueOn(cx + 1);
      rightKnown = true;
      // Ends below 1e300 keep every blend between them inside the double range, so skipping
      // the exact blend skips no overflow.
      const bool byEstimate =
          std::fabs(a) < 1e300 && std::fabs(b) < 1e300 && scale.Tolerates(BlendError(a, b));
      // The line across is needed for the exact path alone; with estimates allowed its
      // difference cannot overflow, so making it late moves no error.
      std::optional<Line> line;
      const auto exactAt = [&](int x) {
        if (!line) line.emplace(b, a, 0, spanX);
        return line->At(static_cast<double>(across.OffsetOf(x)));
      };
      // The colours the estimates settle, in one pass along the part's pixels of the segment
      // (estimates a step of offsets apart); the rest, in order, exactly. They go to the
      // target in one run; after an error, the ones before it still do.
      int done = lo;
      try {
        if (byEstimate) {
          const double perOffset = (b - a) / spanX;
          const double first = a + perOffset * static_cast<double>(across.OffsetOf(lo));
          const double step = perOffset * static_cast<double>(across.Step());
          if (scale.TryColours(first, step, hi - lo, colours.data()) != 0) {
            for (; done < hi; ++done) {
              TColor& colour = colours[std::size_t(done - lo)];
              if (FastColourScale::IsUnsure(colour)) colour = scale.Settle(colour, exactAt(done));
            }
          }
        } else {
          for (; done < hi; ++done) colours[std::size_t(done - lo)] = scale.Colour(exactAt(done));
        }
      } catch (...) {
        target.SetPixels(lo, y, colours.data(), done - lo);
        throw;
      }
      target.SetPixels(lo, y, colours.data(), hi - lo);
      lo = hi;
    }
  }
}

void RenderField(const FieldLayout& field, double Min, double Max, PixelTarget& target,
                 int firstRow, int rowCount) {
  RenderField(field, Min, Max, target, firstRow, rowCount, 0, static_cast<int>(field.Width()));
}
