// Nine cell texts (the input split at newlines): a complete picture or one error, the target
// written only in render order, and every pixel as the pixel-by-pixel computation gives it.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "colour/render.h"

namespace {

class CheckingTarget : public PixelTarget {
 public:
  void SetPixel(int x, int y, TColor colour) override {
    const int expected = written++;
    if (x != expected % kFieldSize || y != expected / kFieldSize) std::abort();
    if ((colour >> 24) != 0) std::abort();
    colours[expected] = colour;
  }
  int written = 0;
  TColor colours[kFieldSize * kFieldSize];
};

CheckingTarget target;  // large: kept off the stack

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  GridTexts cells;
  for (int i = 0; i < 9; ++i) {
    const std::size_t end = rest.find('\n');
    cells[i / 3][i % 3] = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  Grid grid;
  try {
    grid = LoadGrid(cells);
  } catch (const EConvertError&) {
    return 0;
  }
  const FieldLayout field{grid.View()};
  const GridRange range = RangeOf(field.grid);
  target.written = 0;
  std::string error;
  try {
    RenderField(field, range.Min, range.Max, target, 0, kFieldSize, 0, kFieldSize);  // the window's
  } catch (const Exception& e) {
    error = e.what();
  }
  if (error.empty() && target.written != kFieldSize * kFieldSize) std::abort();
  // The same pixels and the same stop as colouring each sample on its own.
  int pixel = 0;
  try {
    for (; pixel < kFieldSize * kFieldSize; ++pixel) {
      const TColor c = ValueToColor(range.Min, range.Max,
                                    SampleField(field, pixel % kFieldSize, pixel / kFieldSize));
      if (pixel >= target.written || target.colours[pixel] != c) std::abort();
    }
  } catch (const Exception& e) {
    if (e.what() != error || pixel != target.written) std::abort();
    return 0;
  }
  if (!error.empty()) std::abort();
  return 0;
}
