#include "field.h"

#include <algorithm>
#include <cmath>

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
  for (int y = 0; y < kFieldSize; ++y) {
    const int cy = y / 100, oy = y % 100;
    for (int cx = 0; cx < 2; ++cx) {
      const double a = Interpolate(GridValues[cx][cy + 1], GridValues[cx][cy], 0, 100, oy);
      const double b = Interpolate(GridValues[cx + 1][cy + 1], GridValues[cx + 1][cy], 0, 100, oy);
      const Line across(b, a, 0, 100);
      // Ends below 1e300 keep every blend between them inside the double range, so skipping
      // the exact blend skips no overflow.
      const bool estimate =
          std::fabs(a) < 1e300 && std::fabs(b) < 1e300 && scale.Tolerates(BlendError(a, b));
      const double slope = estimate ? (b - a) / 100 : 0;
      // The segment's colours go to the target in one run; after an error, the ones before
      // it still do.
      TColor colours[100];
      int done = 0;
      try {
        for (; done < 100; ++done) {
          if (!(estimate && scale.TryColour(a + slope * done, colours[done]))) {
            colours[done] = scale.Colour(across.At(done));
          }
        }
      } catch (...) {
        target.SetPixels(cx * 100, y, colours, done);
        throw;
      }
      target.SetPixels(cx * 100, y, colours, 100);
    }
  }
}
