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
// are settled from a double estimate of the blend; the rest compute it exactly.
void RenderField(const FieldLayout& field, double Min, double Max, PixelTarget& target,
                 int firstRow, int rowCount) {
  const GridView& grid = field.grid;
  const int n = field.spacing;
  const FastColourScale scale(Min, Max);
  // The lines down the node columns of the current row of cells, each made where the
  // pixel-by-pixel computation first needs it (and would first fail on it).
  std::vector<std::optional<Line>> down(grid.columns);
  std::vector<TColor> colours(n);
  for (int y = firstRow; y < firstRow + rowCount; ++y) {
    const int cy = y / n, oy = y % n;
    if (oy == 0 || y == firstRow) std::fill(down.begin(), down.end(), std::nullopt);
    // The row's value on node column c, worked out once, when first needed.
    const auto valueOn = [&](int c) {
      if (!down[c]) down[c].emplace(grid(c, cy + 1), grid(c, cy), 0, n);
      return down[c]->At(oy);
    };
    double right = valueOn(0);
    for (int cx = 0; cx + 1 < grid.columns; ++cx) {
      const double a = right;
      const double b = right = valueOn(cx + 1);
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
      // The colours the estimates settle, in one pass along the segment; the rest, in
      // order, exactly. The segment's colours go to the target in one run; after an error,
      // the ones before it still do.
      int done = 0;
      try {
        if (byEstimate) {
          if (scale.TryColours(a, (b - a) / n, n, colours.data()) != 0) {
            for (; done < n; ++done) {
              if (FastColourScale::IsUnsure(colours[done]))
                colours[done] = scale.Settle(colours[done], exactAt(done));
            }
          }
        } else {
          for (; done < n; ++done) colours[done] = scale.Colour(exactAt(done));
        }
      } catch (...) {
        target.SetPixels(cx * n, y, colours.data(), done);
        throw;
      }
      target.SetPixels(cx * n, y, colours.data(), n);
    }
  }
}
