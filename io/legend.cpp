/*
 * Draws a colour scale with five labels as rows of pixels. The constructor does the layout: it
 * writes the labels' texts, centres them on their stops and hides those that do not fit. Row works
 * from that stored layout and changes none of it, so rows and parts of rows may be asked for in
 * any order. From the top come a blank gap, the colour bar, the ticks and the labels.
 */
#include "io/legend.h"

#include <algorithm>

#include "runtime/checked.h"
#include "runtime/conversion.h"

namespace {

constexpr int kGap = 4, kBarHeight = 16, kTickHeight = 4, kGlyphScale = 2;
constexpr int kGlyphWidth = 5, kGlyphHeight = 7, kAdvance = (kGlyphWidth + 1) * kGlyphScale;
// 4 + 16 + 4 + 2 = 26: labels fill rows 26 to 39, and the legend is 26 + 14 + 4 = 44 rows high.
constexpr int kLabelTop = kGap + kBarHeight + kTickHeight + 2;
constexpr int kLegendHeight = kLabelTop + kGlyphHeight * kGlyphScale + 4;
constexpr TColor kBackground = 0x00FFFFFF, kInk = 0x00000000;

// Rows of five bits, the leftmost pixel in the highest bit.
struct Glyph {
  char c;
  unsigned char rows[kGlyphHeight];
};
constexpr Glyph kGlyphs[] = {
    {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},
    {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {31, 2, 4, 2, 1, 17, 14}},
    {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},
    {'6', {6, 8, 16, 30, 17, 17, 14}},   {'7', {31, 1, 2, 4, 8, 8, 8}},
    {'8', {14, 17, 17, 14, 17, 17, 14}}, {'9', {14, 17, 17, 15, 1, 2, 12}},
    {'.', {0, 0, 0, 0, 0, 12, 12}},      {',', {0, 0, 0, 0, 12, 4, 8}},
    {'-', {0, 0, 0, 31, 0, 0, 0}},       {'+', {0, 4, 4, 31, 4, 4, 0}},
    {'e', {0, 0, 14, 17, 31, 16, 14}},
};

const Glyph* GlyphFor(char c) {
  for (const Glyph& g : kGlyphs)
    if (g.c == c) return &g;
  return nullptr;
}

}  // namespace

int LegendHeight() { return kLegendHeight; }

long long Legend::Size(const Label& label) {
  return static_cast<long long>(label.text.size()) * kAdvance;
}

Legend::Legend(double Min, double Max, long long width, const std::string& separator)
    : min_(Min), max_(Max), width_(width) {
  const ColourScale scale(Min, Max);
  // A separator the font lacks (one of another script) reads as a full stop.
  const std::string shownSeparator = separator == "," ? "," : ".";
  for (int i = 0; i < 5; ++i) {
    Label& label = labels_[i];
    label.text = FloatToStr(i < 4 ? scale.Limit(i) : Max, shownSeparator);
    // Centred, then pushed inside the edges: 36 pixels wide on a stop at 99 of width 100, a label
    // moves from 81 to 64. The inner max keeps clamp's bounds in order where the label is wider
    // than the legend.
    label.left = std::clamp(StopX(i) - Size(label) / 2, 0LL, std::max(0LL, width - Size(label)));
  }
  // Where labels would overlap, the ends matter most, then the middle.
  for (int i : {0, 4, 2, 1, 3}) {
    Label& label = labels_[i];
    // Beside a label already shown, one glyph's advance must stay free: after one ending at 36,
    // the next may start at 48.
    label.shown = label.left + Size(label) <= width;
    for (const Label& other : labels_) {
      if (&other != &label && other.shown && label.left < other.left + Size(other) + kAdvance &&
          other.left < label.left + Size(label) + kAdvance)
        label.shown = false;
    }
  }
}

void Legend::Row(int row, long long firstColumn, long long count, TColor* out) const {
  const long long end = firstColumn + count;
  std::fill(out, out + count, kBackground);
  if (row >= kGap && row < kGap + kBarHeight) {
    const FastColourScale scale(min_, max_);
    const Extended range = Extended{max_} - min_;
    // At least 1, so that a legend one pixel wide does not divide by zero.
    const long long last = std::max(1LL, width_ - 1);
    for (long long x = firstColumn; x < end; ++x) {
      // The value at x, from Min at the left edge to Max at the right.
      const double value =
          Store(Divide(range * Extended(double(x)), Extended(double(last))) + min_);
      out[x - firstColumn] = scale.Colour(value);
    }
  } else if (row >= kGap + kBarHeight && row < kGap + kBarHeight + kTickHeight) {
    for (int i = 0; i < 5; ++i) {
      if (StopX(i) >= firstColumn && StopX(i) < end) out[StopX(i) - firstColumn] = kInk;
    }
  } else if (row >= kLabelTop && row < kLabelTop + kGlyphHeight * kGlyphScale) {
    // Each font row covers two pixel rows: 26 and 27 both give 0.
    const int glyphRow = (row - kLabelTop) / kGlyphScale;
    for (const Label& label : labels_) {
      if (!label.shown || label.left >= end || label.left + Size(label) <= firstColumn) continue;
      long long x = label.left;
      for (char c : label.text) {
        const unsigned bits = GlyphFor(c)->rows[glyphRow];
        // Each font column covers two pixels: b of 0 and 1 test bit 4, the leftmost. Pixels
        // outside the span are skipped, so a glyph may straddle two calls.
        for (int b = 0; b < kGlyphWidth * kGlyphScale; ++b) {
          if ((bits >> (kGlyphWidth - 1 - b / kGlyphScale) & 1) && x + b >= firstColumn &&
              x + b < end)
            out[x + b - firstColumn] = kInk;
        }
        x += kAdvance;
      }
    }
  }
}
