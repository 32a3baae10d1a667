// ValueToColor per call and a whole field render, beside the same arithmetic in plain double.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <vector>

#include "colour/render.h"
#include "plain_double.h"
#include "tuned_double.h"

namespace {

// All three render benchmarks load these same texts, so they draw one picture over one range, 440
// to 470.
const GridTexts kStartGrid = {
    {{"442", "452", "463"}, {"440", "470", "448"}, {"440", "440", "440"}}};

// Every band, both ends, beyond both ends, on the range 0..1024.
std::vector<double> SpreadOfValues() {
  std::vector<double> values;
  // Gives 350 values from -7.63 to 1039.37: three fall below 0 and six above 1024. The 0.37 keeps
  // each of them off whole numbers, so neither end is hit exactly.
  for (int i = -8; i <= 1032 + 8; i += 3) values.push_back(i + 0.37);
  return values;
}

class BufferTarget : public PixelTarget {
 public:
  // Row-major and without a bounds check: x and y must lie in 0..kFieldSize-1.
  void SetPixel(int x, int y, TColor colour) override { pixels[y * kFieldSize + x] = colour; }
  void SetPixels(int x, int y, const TColor* colours, int count) override {
    // The run must end within its row, since a longer one would carry on into the next row's
    // pixels.
    std::copy(colours, colours + count, &pixels[y * kFieldSize + x]);
  }
  std::array<TColor, kFieldSize * kFieldSize> pixels;
};

void BM_ValueToColor(benchmark::State& state) {
  const std::vector<double> values = SpreadOfValues();
  for (auto _ : state) {
    for (double v : values) benchmark::DoNotOptimize(ValueToColor(0, 1024, v));
  }
  // Counts calls, not sweeps: each iteration adds 350 items, so the reported rate is per colour.
  state.SetItemsProcessed(state.iterations() * values.size());
}
BENCHMARK(BM_ValueToColor);

void BM_ValueToColorPlainDouble(benchmark::State& state) {
  const std::vector<double> values = SpreadOfValues();
  for (auto _ : state) {
    for (double v : values) benchmark::DoNotOptimize(plain::ValueToColor(0, 1024, v));
  }
  state.SetItemsProcessed(state.iterations() * values.size());
}
BENCHMARK(BM_ValueToColorPlainDouble);

void BM_Render(benchmark::State& state) {
  BufferTarget target;
  for (auto _ : state) {
    // Loading and the range search are timed too, as they are in the plain and tuned renders.
    const Grid grid = LoadGrid(kStartGrid);
    const GridRange range = RangeOf(grid.View());
    RenderField(FieldLayout{grid.View()}, range.Min, range.Max, target, 0, kFieldSize);
    // Handing over the buffer's address makes the compiler treat the pixels as read, so the writes
    // to them are kept.
    benchmark::DoNotOptimize(target.pixels.data());
  }
}
BENCHMARK(BM_Render)->Unit(benchmark::kMicrosecond);

// The plain renders take the nodes [column][row].
struct Nodes {
  double at[3][3];
};

Nodes LoadNodes() {
  const Grid grid = LoadGrid(kStartGrid);
  Nodes nodes;
  for (int c = 0; c < 3; ++c) {
    // Column first: at[1][2] is column 1, row 2, the sixth of nine adjacent doubles.
    for (int r = 0; r < 3; ++r) nodes.at[c][r] = grid(c, r);
  }
  return nodes;
}

void BM_RenderPlainDouble(benchmark::State& state) {
  std::array<std::uint32_t, kFieldSize * kFieldSize> pixels;
  for (auto _ : state) {
    const Nodes nodes = LoadNodes();
    // The nine doubles are contiguous, so a pointer to the first serves as a 3 by 3 view.
    const GridRange range = RangeOf(GridView(&nodes.at[0][0], 3, 3));
    plain::Render(nodes.at, range.Min, range.Max, pixels.data());
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_RenderPlainDouble)->Unit(benchmark::kMicrosecond);

void BM_RenderTunedDouble(benchmark::State& state) {
  std::array<std::uint32_t, kFieldSize * kFieldSize> pixels;
  for (auto _ : state) {
    const Nodes nodes = LoadNodes();
    const GridRange range = RangeOf(GridView(&nodes.at[0][0], 3, 3));
    tuned::Render(nodes.at, range.Min, range.Max, pixels.data());
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_RenderTunedDouble)->Unit(benchmark::kMicrosecond);

}  // namespace

// Stays outside the unnamed namespace because it defines main, which runs the benchmarks
// registered above.
BENCHMARK_MAIN();
