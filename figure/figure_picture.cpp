#include "figure/figure_picture.h"

#include <algorithm>
#include <functional>

#include "runtime/checked.h"
#include "runtime/errors.h"

namespace {

constexpr TColor kGround = 0x00FFFFFF, kInk = 0x00000000;

// Bars up to this long keep their colours; longer ones (a right bar beside a very tall field)
// colour each row as drawn, so that memory does not follow the picture's height.
constexpr long long kKeptBar = 1 << 16;

// The field's pixels on their way to the target, moved to where the field stands, with the
// decorations on either side of each field row put in order around them: the targets (the
// PNG encoder's filter above all) take a piece's pixels top row first, each row left to right.
class Around : public PixelTarget {
 public:
  Around(PixelTarget& target, long long dx, long long dy,
         const std::function<void(long long y)>& left,
         const std::function<void(long long y)>& right)
      : target_(target), dx_(int(dx)), dy_(int(dy)), left_(left), right_(right) {}
  void SetPixel(int x, int y, TColor colour) override { SetPixels(x, y, &colour, 1); }
  void SetPixels(int x, int y, const TColor* colours, int count) override {
    const long long row = (long long)y + dy_;
    if (row != row_) {
      Finish();
      left_(row);
      row_ = row;
    }
    target_.SetPixels(x + dx_, int(row), colours, count);
  }
  // The last row's right side, once the field is drawn.
  void Finish() {
    if (row_ >= 0) right_(row_);
    row_ = -1;
  }

 private:
  PixelTarget& target_;
  int dx_, dy_;
  std::function<void(long long y)> left_, right_;
  long long row_ = -1;
};

}  // namespace

FigurePicture::FigurePicture(const PictureSource& field, const FigureLayout& layout)
    : field_(field),
      list_(layout.List()),
      scale_(list_.bar ? list_.bar->min : 0.0, list_.bar ? list_.bar->max : 1.0) {
  if (field.Width() != list_.field.width || field.Height() != list_.field.height)
    throw Exception("the figure was laid out for a field of another size");
  if (list_.bar) {
    const PixelBox& b = list_.bar->box;
    const long long length = list_.bar->vertical ? b.height : b.width;
    if (length <= kKeptBar) {
      std::vector<TColor> colours(static_cast<std::size_t>(length));
      for (long long i = 0; i < length; ++i) colours[std::size_t(i)] = BarColour(i);
      barColours_ = std::move(colours);
    }
  }
  const Font font;
  for (const TextRun& run : list_.texts) {
    TextMask mask = font.Render(run.text, run.pixelSize);
    if (run.rotated) mask = RotatedAnticlockwise(mask);
    const long long x = std::llround(run.x), y = std::llround(run.baseline);
    // The run's pen corner on (x, baseline).
    const long long left = x - mask.penX, top = y - mask.penY;
    texts_.push_back({std::move(mask), left, top});
  }
}

TColor FigurePicture::BarColour(long long i) const {
  if (std::size_t(i) < barColours_.size()) return barColours_[std::size_t(i)];
  const ColourBar& bar = *list_.bar;
  const long long last = std::max(1LL, (bar.vertical ? bar.box.height : bar.box.width) - 1);
  // As the field's pixels: Min + (Max - Min) * i / last at extended precision, stored.
  const Extended range = Extended{bar.max} - bar.min;
  const double value = Store(Divide(range * Extended(double(i)), Extended(double(last))) + bar.min);
  return scale_.Colour(value);
}

void FigurePicture::Decorate(PixelTarget& target, long long y, long long first,
                             long long count) const {
  constexpr int kRun = 1024;
  TColor run[kRun];
  for (long long x0 = first; x0 < first + count; x0 += kRun) {
    const int n = int(std::min<long long>(kRun, first + count - x0));
    const long long x1 = x0 + n;
    std::fill(run, run + n, kGround);
    if (list_.bar) {
      const PixelBox& b = list_.bar->box;
      if (y >= b.top && y < b.Bottom() && x0 < b.Right() && x1 > b.left) {
        const long long from = std::max(x0, b.left), to = std::min(x1, b.Right());
        if (list_.bar->vertical) {
          const TColor colour = BarColour(b.Bottom() - 1 - y);
          std::fill(run + (from - x0), run + (to - x0), colour);
        } else {
          for (long long x = from; x < to; ++x) run[x - x0] = BarColour(x - b.left);
        }
      }
    }
    for (const InkBox& ink : list_.boxes) {
      const PixelBox& b = ink.box;
      if (y < b.top || y >= b.Bottom() || x0 >= b.Right() || x1 <= b.left) continue;
      std::fill(run + (std::max(x0, b.left) - x0), run + (std::min(x1, b.Right()) - x0), kInk);
    }
    for (const PlacedMask& t : texts_) BlendRow(t.mask, t.left, t.top, y, x0, n, kInk, run);
    target.SetPixels(int(x0), int(y), run, n);
  }
}

void FigurePicture::Draw(PixelTarget& target, int firstRow, int rows, int firstColumn,
                         int columns) const {
  const PixelBox& f = list_.field;
  const long long x0 = firstColumn, x1 = x0 + columns, end = (long long)firstRow + rows;
  const long long fx0 = std::max(x0, f.left), fx1 = std::min(x1, f.Right());
  const long long fy0 = std::max<long long>(firstRow, f.top), fy1 = std::min(end, f.Bottom());
  if (fx0 >= fx1 || fy0 >= fy1) {
    for (long long y = firstRow; y < end; ++y) Decorate(target, y, x0, columns);
    return;
  }
  // Top row first: the rows above the field, the field's rows with their sides, the rows below.
  for (long long y = firstRow; y < fy0; ++y) Decorate(target, y, x0, columns);
  Around around(
      target, f.left, f.top,
      [&](long long y) {
        if (x0 < fx0) Decorate(target, y, x0, fx0 - x0);
      },
      [&](long long y) {
        if (fx1 < x1) Decorate(target, y, fx1, x1 - fx1);
      });
  field_.Draw(around, int(fy0 - f.top), int(fy1 - fy0), int(fx0 - f.left), int(fx1 - fx0));
  around.Finish();
  for (long long y = fy1; y < end; ++y) Decorate(target, y, x0, columns);
}
