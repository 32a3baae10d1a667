// Any grid from 2 x 2 to 5 x 5 nodes, some of them no-data (NaN), any node spacing up to 16 or any
// size up to 33 x 33 (fewer pixels than nodes too),
// the grid's own range or a fixed one: the render of the whole field, of the same rows cut in two
// anywhere, and of each row cut in two parts at any column, rendered in order, give every pixel and
// the first error exactly as colouring each sample on its own does.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "colour/render.h"

namespace {

class RecordingTarget : public PixelTarget {
 public:
  explicit RecordingTarget(long long width) : width_(width) {}
  void SetPixel(int x, int y, TColor colour) override {
    if (y * width_ + x != static_cast<long long>(colours.size())) std::abort();  // in order
    colours.push_back(colour);
  }
  std::vector<TColor> colours;

 private:
  long long width_;
};

// Renders rows [first, first + count) into target; the error's message, or empty.
std::string Render(const FieldLayout& field, double Min, double Max, RecordingTarget& target,
                   int first, int count) {
  try {
    RenderField(field, Min, Max, target, first, count);
  } catch (const Exception& e) {
    return e.what();
  }
  return {};
}

// Renders each row in two parts, columns [0, split) and [split, width), row after row, until
// the first error; the error's message, or empty.
std::string RenderInParts(const FieldLayout& field, double Min, double Max, RecordingTarget& target,
                          int split) {
  const int width = static_cast<int>(field.Width());
  try {
    for (int y = 0; y < field.Height(); ++y) {
      RenderField(field, Min, Max, target, y, 1, 0, split);
      RenderField(field, Min, Max, target, y, 1, split, width - split);
    }
  } catch (const Exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size < 5) return 0;
  const int columns = 2 + data[0] % 4, rows = 2 + data[1] % 4, spacing = 1 + data[2] % 16;
  const bool fixedRange = data[3] & 1;
  // Half the time a size of its own, below a pixel a node too: 2 to 33 pixels a side.
  const bool sized = data[3] & 2;
  const long long sizeX = 2 + (data[3] >> 2) % 32, sizeY = 2 + data[2] % 32;
  const int cut = data[4];
  data += 5;
  size -= 5;
  std::vector<double> values;
  for (; size >= 8 && values.size() < std::size_t(columns * rows + 2); data += 8, size -= 8) {
    double v;
    std::memcpy(&v, data, 8);
    // NaN stays: a node with no data; infinities, which the survey refuses, become 0.
    values.push_back(std::isinf(v) ? 0.0 : v);
  }
  if (values.size() < std::size_t(columns * rows + (fixedRange ? 2 : 0))) return 0;
  const GridView view{values.data(), columns, rows};
  const FieldLayout field =
      sized ? FieldLayout{view, FieldAxis(columns, sizeX), FieldAxis(rows, sizeY)}
            : FieldLayout{view, spacing};
  // The range of the values there are, as the survey finds it; 0 to 1 where there are none.
  bool any = false;
  double Min = 0, Max = 1;
  for (int i = 0; i < columns * rows; ++i) {
    if (std::isnan(values[i])) continue;
    if (!any || values[i] > Max) Max = values[i];
    if (!any || values[i] < Min) Min = values[i];
    any = true;
  }
  if (fixedRange) {
    Min = values[columns * rows];
    Max = values[columns * rows + 1];
    if (std::isnan(Min) || std::isnan(Max)) return 0;
  }
  const int height = static_cast<int>(field.Height());
  RecordingTarget whole(field.Width());
  const std::string error = Render(field, Min, Max, whole, 0, height);

  // The same rows in two parts, as strips on two threads would make them.
  const int split = cut % (height + 1);
  RecordingTarget parts(field.Width());
  std::string partError = Render(field, Min, Max, parts, 0, split);
  if (partError.empty()) partError = Render(field, Min, Max, parts, split, height - split);
  if (partError != error || parts.colours != whole.colours) std::abort();

  // Each row in two parts at a column, as a row wider than a piece is made.
  RecordingTarget inParts(field.Width());
  const int columnSplit = cut % static_cast<int>(field.Width() + 1);
  if (RenderInParts(field, Min, Max, inParts, columnSplit) != error ||
      inParts.colours != whole.colours)
    std::abort();

  // Pixel by pixel.
  std::size_t pixel = 0;
  try {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < field.Width(); ++x, ++pixel) {
        const double value = SampleField(field, x, y);
        const TColor c = std::isnan(value) ? kNoDataColour : ValueToColor(Min, Max, value);
        if (pixel >= whole.colours.size() || whole.colours[pixel] != c) std::abort();
      }
    }
  } catch (const Exception& e) {
    if (e.what() != error || pixel != whole.colours.size()) std::abort();
    return 0;
  }
  if (!error.empty()) std::abort();
  return 0;
}
