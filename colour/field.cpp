#include "field.h"

#include "runtime/conversion.h"

double GridValues[3][3];

double Interpolate(double y1, double y0, double x0, double x1, double x) {
  const double d = Store(Extended{y1} - y0);
  const double w = Store(Extended{x1} - x0);
  return Store(Divide(d, w) * x + y0);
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

double SampleField(int x, int y) {
  const int cx = x / 100, cy = y / 100;
  const int ox = x % 100, oy = y % 100;
  const double a = Interpolate(GridValues[cx][cy + 1], GridValues[cx][cy], 0, 100, oy);
  const double b = Interpolate(GridValues[cx + 1][cy + 1], GridValues[cx + 1][cy], 0, 100, oy);
  return Interpolate(b, a, 0, 100, ox);
}

void RenderField(double Min, double Max, PixelTarget& target) {
  for (int y = 0; y < kFieldSize; ++y) {
    for (int x = 0; x < kFieldSize; ++x) {
      target.SetPixel(x, y, ValueToColor(Min, Max, SampleField(x, y)));
    }
  }
}
