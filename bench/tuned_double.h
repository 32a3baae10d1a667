#pragma once
// The render in plain double as a careful engineer writes it when exactness does not
// matter: the vertical blends hoisted per row segment, the reciprocals of the range and the
// band widths worked out once, and per pixel a multiply-add for the value, one
// multiplication for the band, one more for the channel and a table lookup. The fair
// yardstick for the exact render's speed; it checks nothing.
#include <algorithm>
#include <cstdint>

namespace tuned {

inline void Render(const double grid[3][3], double Min, double Max, std::uint32_t* pixels) {
  const double step = (Max - Min) * 0.25;
  double limits[5];
  for (int i = 0; i < 5; ++i) limits[i] = i * step + Min;
  const double toBand = 4 / (Max - Min);
  double toChannel[5];
  for (int i = 0; i < 4; ++i) toChannel[i] = 255 / (limits[i + 1] - limits[i]);
  toChannel[4] = 0;
  // Per band (4: red beyond Max): the fixed channels, where the ramp goes, and its direction.
  static constexpr std::uint32_t kFixed[5] = {0x00FF0000, 0x0000FF00, 0x0000FF00, 0x000000FF,
                                              0x000000FF};
  static constexpr int kShift[5] = {8, 16, 0, 8, 0};
  static constexpr int kStart[5] = {0, 255, 0, 255, 0};
  static constexpr int kSign[5] = {1, -1, 1, -1, 0};
  for (int y = 0; y < 200; ++y) {
    const int cy = y / 100, oy = y % 100;
    for (int cx = 0; cx < 2; ++cx) {
      const double a = (grid[cx][cy + 1] - grid[cx][cy]) / 100 * oy + grid[cx][cy];
      const double b = (grid[cx + 1][cy + 1] - grid[cx + 1][cy]) / 100 * oy + grid[cx + 1][cy];
      const double slope = (b - a) / 100;
      std::uint32_t* out = pixels + y * 200 + cx * 100;
      for (int i = 0; i < 100; ++i) {
        const double v = a + slope * i;
        const int band = std::clamp(static_cast<int>((v - Min) * toBand), 0, 4);
        const int channel = static_cast<int>((v - limits[band]) * toChannel[band]);
        out[i] = kFixed[band] | static_cast<std::uint32_t>(kStart[band] + kSign[band] * channel)
                                    << kShift[band];
      }
    }
  }
}

}  // namespace tuned
