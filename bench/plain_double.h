#pragma once
// The colour arithmetic in plain double, written straightforwardly: what the render would
// cost if exactness were dropped. A yardstick for the benchmarks only; it checks nothing and
// lets infinities and NaNs through.
#include <cstdint>

namespace plain {

inline std::uint32_t ValueToColor(double Min, double Max, double Value) {
  const double step = (Max - Min) * 0.25;
  double limits[5];
  for (int i = 0; i < 5; ++i) limits[i] = i * step + Min;
  const double percent = (Value - Min) / (Max - Min) * 100;
  if (percent < 0) return 0x00FF0000;
  if (percent * 0.04 >= 4) return 0x000000FF;
  const int band = static_cast<int>(percent * 0.04);
  const double fraction = (Value - limits[band]) / (limits[band + 1] - limits[band]) * 255;
  std::uint32_t blue = 0, green = 0, red = 0;
  switch (band) {
    case 0: blue = 255, green = std::uint8_t(int(fraction)); break;
    case 1: green = 255, blue = std::uint8_t(int(255 - fraction)); break;
    case 2: green = 255, red = std::uint8_t(int(fraction)); break;
    default: red = 255, green = std::uint8_t(int(255 - fraction)); break;
  }
  return blue << 16 | green << 8 | red;
}

inline double Interpolate(double y1, double y0, double x0, double x1, double x) {
  return (y1 - y0) / (x1 - x0) * x + y0;
}

inline void Render(const double grid[3][3], double Min, double Max, std::uint32_t* pixels) {
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 200; ++x) {
      const int cx = x / 100, cy = y / 100, ox = x % 100, oy = y % 100;
      const double a = Interpolate(grid[cx][cy + 1], grid[cx][cy], 0, 100, oy);
      const double b = Interpolate(grid[cx + 1][cy + 1], grid[cx + 1][cy], 0, 100, oy);
      pixels[y * 200 + x] = ValueToColor(Min, Max, Interpolate(b, a, 0, 100, ox));
    }
  }
}

}  // namespace plain
