#include "field.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "runtime/conversion.h"

double GridValues[3][3];

Line::Line(double y1, double y0, double x0, double x1) : y0_(y0) {
  const double d = Store(Extended{y1} - y0);
  const double w = Store(Extended{x1} - x0);
  slope_ = Divide(d, w);
}

GridRange LoadGrid(const GridTexts& cells) {
  GridRange range{};
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) {
      const double v = StrToFloat(cells[c][r]);
      GridValues[c][r] = v;
      if (c == 0 && r == 0) {
        // Both ends start at the first cell, so an all-negative grid still reaches red.
        range = {v, v};
      }
      if (v > range.Max) range.Max = v;
      if (v < range.Min) range.Min = v;
    }
  }
  return range;
}

double SampleField(int x, int y) { return SampleField(GridValues, x, y); }

double SampleField(const double (&grid)[3][3], int x, int y) {
  const int cx = x / 100, cy = y / 100;
  const int ox = x % 100, oy = y % 100;
  const double a = Interpolate(grid[cx][cy + 1], grid[cx][cy], 0, 100, oy);
  const double b = Interpolate(grid[cx + 1][cy + 1], grid[cx + 1][cy], 0, 100, oy);
  return Interpolate(b, a, 0, 100, ox);
}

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
void RenderField(double Min, double Max, PixelTarget& target) {
  // The pixel-by-pixel computation samples the first pixel before it makes the scale: an
  // error there comes first.
  SampleField(0, 0);
  const FastColourScale scale(Min, Max);
  // The lines down the node columns of the current row of cells, made where the
  // pixel-by-pixel computation first needs each (and would first fail on it).
  std::optional<Line> down[3];
  for (int y = 0; y < kFieldSize; ++y) {
    const int cy = y / 100, oy = y % 100;
    if (oy == 0) std::fill(std::begin(down), std::end(down), std::nullopt);
    // The row's values on the node columns, each worked out once, when first needed.
    double onColumn[3];
    int columnsDone = 0;
    for (int cx = 0; cx < 2; ++cx) {
      for (int c = columnsDone; c < cx + 2; ++c, ++columnsDone) {
        if (!down[c]) down[c].emplace(GridValues[c][cy + 1], GridValues[c][cy], 0, 100);
        onColumn[c] = down[c]->At(oy);
      }
      const double a = onColumn[cx];
      const double b = onColumn[cx + 1];
      // Ends below 1e300 keep every blend between them inside the double range, so skipping
      // the exact blend skips no overflow.
      const bool estimate =
          std::fabs(a) < 1e300 && std::fabs(b) < 1e300 && scale.Tolerates(BlendError(a, b));
      // The line across is needed for the exact path alone; with estimates allowed its
      // difference cannot overflow, so making it late moves no error.
      std::optional<Line> across;
      if (!estimate) across.emplace(b, a, 0, 100);
      // The colours the estimates settle, in one pass along the segment; the rest, in
      // order, exactly. The segment's colours go to the target in one run; after an error,
      // the ones before it still do.
      TColor colours[100];
      int unsure = 100;
      if (estimate) {
        unsure = scale.TryColours(a, (b - a) / 100, 100, colours);
      } else {
        std::fill(std::begin(colours), std::end(colours), FastColourScale::kUnsure);
      }
      int done = unsure == 0 ? 100 : 0;
      try {
        for (; done < 100; ++done) {
          if (!(colours[done] & FastColourScale::kUnsure)) continue;
          if (!across) across.emplace(b, a, 0, 100);
          // What an estimate left unsure lies at a limit or a step, where only the exact
          // computation settles it; without estimates the shortcut may still settle it.
          const double value = across->At(done);
          const TColor mark = colours[done];
          colours[done] = !estimate ? scale.Colour(value)
                          : mark & FastColourScale::kBandKnown
                              ? scale.Exact().ColourInBand(value, FastColourScale::Band(mark))
                              : scale.Exact().Colour(value);
        }
      } catch (...) {
        target.SetPixels(cx * 100, y, colours, done);
        throw;
      }
      target.SetPixels(cx * 100, y, colours, 100);
    }
  }
}
