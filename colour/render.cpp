#include "colour/render.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace {

// How far a double estimate of a blend between a and b may lie from the exact blend: each
// lies within 7 units of 2^-53 of the larger end from the true line (a few subnormal steps
// near zero), so 2^-48 of it bounds their distance twice over.
double BlendError(double a, double b) {
  return std::max(std::fabs(a), std::fabs(b)) * 0x1p-48 + 0x1p-1070;
}

}  // namespace

// Each pixel gets exactly ValueToColor(Min, Max, SampleField(x, y)), errors included, with
// what does not change along a row segment worked out once: the two vertical blends, the
// line across them and the scale, which depends on Min and Max alone. Most pixels' colours
// are settled from a double estimate of the blend; the rest compute it exactly. A segment
// with a no-data node among its four is drawn pixel by pixel from the nodes that carry
// weight, as SampleField does; the others never look at no-data.
void RenderField(const FieldLayout& field, double Min, double Max, PixelTarget& target,
                 int firstRow, int rowCount, int firstColumn, int columnCount) {
  const GridView& grid = field.grid;
  const int n = field.spacing;
  const FastColourScale scale(Min, Max);
  if (rowCount <= 0 || columnCount <= 0) return;
  // The segments the part touches, cx from firstNode to lastNode - 1, and their node columns.
  const int end = firstColumn + columnCount;
  const int firstNode = firstColumn / n, lastNode = (end - 1) / n + 1;
  const std::size_t nodes = std::size_t(lastNode - firstNode) + 1;
  // The lines down the node columns of the current row of cells, each made where the
  // pixel-by-pixel computation first needs it (and would first fail on it), kept for the
  // next rows of the same cells. Where no rows share them, or keeping them would cost more
  // than a quarter byte a pixel, each row makes its own: the same values, the same errors.
  const bool keepLines =
      rowCount > 1 && n > 1 &&
      nodes * sizeof(std::optional<Line>) <= std::size_t(columnCount) * std::size_t(rowCount) / 4;
  std::vector<std::optional<Line>> down(keepLines ? nodes : 0);
  // A segment's colours from its left node up to the part's right end.
  std::vector<TColor> colours(std::size_t(std::min(n, end - firstNode * n)));
  for (int y = firstRow; y < firstRow + rowCount; ++y) {
    const int cy = y / n, oy = y % n;
    if (keepLines && (oy == 0 || y == firstRow)) std::fill(down.begin(), down.end(), std::nullopt);
    // The row's value on node column c, worked out once, when first needed. Only for a
    // column whose two nodes hold values: a line from no-data would fail.
    const auto valueOn = [&](int c) {
      if (!keepLines) return Line(grid(c, cy + 1), grid(c, cy), 0, n).At(oy);
      std::optional<Line>& line = down[std::size_t(c - firstNode)];
      if (!line) line.emplace(grid(c, cy + 1), grid(c, cy), 0, n);
      return line->At(oy);
    };
    // Whether node column c has a no-data node in this row of cells.
    const auto noDataOn = [&](int c) {
      return std::isnan(grid(c, cy)) || std::isnan(grid(c, cy + 1));
    };
    // The value on the segment's left node column, when the segment before worked it out.
    bool rightKnown = false;
    double right = 0;
    bool rightNoData = noDataOn(firstNode);
    for (int cx = firstNode; cx < lastNode; ++cx) {
      const bool leftNoData = rightNoData;
      rightNoData = noDataOn(cx + 1);
      // The part's pixels of this segment: offsets lo to hi - 1 from its left node.
      const int lo = std::max(firstColumn - cx * n, 0), hi = std::min(end - cx * n, n);
      if (leftNoData || rightNoData) {
        rightKnown = false;
        int done = lo;
        try {
          // The nodes that carry weight: on a node row (oy 0) the segment's two top nodes,
          // and at its left node the one; below it, the left column's two at the left
          // node and all four inside, where one at least is no-data.
          const double topLeft = grid(cx, cy), topRight = grid(cx + 1, cy);
          std::optional<Line> across;
          for (; done < hi; ++done) {
            if (oy == 0 && done == 0) {
              colours[0] = std::isnan(topLeft) ? kNoDataColour : scale.Colour(topLeft);
            } else if (oy == 0) {
              if (std::isnan(topLeft) || std::isnan(topRight)) {
                colours[done] = kNoDataColour;
              } else {
                if (!across) across.emplace(topRight, topLeft, 0, n);
                colours[done] = scale.Colour(across->At(done));
              }
            } else if (done == 0 && !leftNoData) {
              colours[0] = scale.Colour(valueOn(cx));
            } else {
              colours[done] = kNoDataColour;
            }
          }
        } catch (...) {
          target.SetPixels(cx * n + lo, y, colours.data() + lo, done - lo);
          throw;
        }
        target.SetPixels(cx * n + lo, y, colours.data() + lo, hi - lo);
        continue;
      }
      const double a = rightKnown ? right : valueOn(cx);
      const double b = right = valueOn(cx + 1);
      rightKnown = true;
      // Ends below 1e300 keep every blend between them inside the double range, so skipping
      // the exact blend skips no overflow.
      const bool byEstimate =
          std::fabs(a) < 1e300 && std::fabs(b) < 1e300 && scale.Tolerates(BlendError(a, b));
      // The line across is needed for the exact path alone; with estimates allowed its
      // difference cannot overflow, so making it late moves no error.
      std::optional<Line> across;
      const auto exactAt = [&](int i) {
        if (!across) across.emplace(b, a, 0, n);
        return across->At(i);
      };
      // The colours the estimates settle, in one pass along the segment from its left node
      // (each estimate depends on its offset alone); the rest of the part's, in order,
      // exactly. The part's colours go to the target in one run; after an error, the ones
      // before it still do.
      int done = lo;
      try {
        if (byEstimate) {
          if (scale.TryColours(a, (b - a) / n, hi, colours.data()) != 0) {
            for (; done < hi; ++done) {
              if (FastColourScale::IsUnsure(colours[done]))
                colours[done] = scale.Settle(colours[done], exactAt(done));
            }
          }
        } else {
          for (; done < hi; ++done) colours[done] = scale.Colour(exactAt(done));
        }
      } catch (...) {
        target.SetPixels(cx * n + lo, y, colours.data() + lo, done - lo);
        throw;
      }
      target.SetPixels(cx * n + lo, y, colours.data() + lo, hi - lo);
    }
  }
}

void RenderField(const FieldLayout& field, double Min, double Max, PixelTarget& target,
                 int firstRow, int rowCount) {
  RenderField(field, Min, Max, target, firstRow, rowCount, 0, static_cast<int>(field.Width()));
}
