#pragma once
// Colours of many values against one range, mostly from a table: the library's and the
// command line's streams of values share it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "colour/colour_scale.h"

// For many values: the colours of buckets evenly spaced over the range, so that most values
// take their colour from a table. The colour key (band, then step) rises or falls
// monotonically with the value (each operation of the exact path is monotone, rounding
// included), so where both ends of a bucket settle to the same colour, every value between
// them has it too. A value takes its bucket's colour only where it lies inside the bucket by
// more than the ends were drawn in, less their widening past rounding; a bucket across a step,
// values nearer its ends, and values outside the range go the ordinary way.
class ColourTable {
 public:
  struct Shape {
    int buckets;
    std::ptrdiff_t worthFrom;     // values from which the table pays for itself
    double least;                 // the smallest range against its ends' magnitude it takes
    double inset, widen, margin;  // of a bucket: ends drawn in, then widened; values' margin
  };
  // One bucket for each of the scale's 1,020 steps (4 KiB, which stays in the nearest cache):
  // for a range wide against its ends (a step at least 2^-22 of the largest end), bucket k is
  // step k up to rounding far below these margins, a thousand roundings wide.
  static constexpr Shape kSteps{4 * 255, 4096, 0x1p-12, 0x1p-16, 0x1p-18, 0x1p-15};
  // Elsewhere 2^16 finer buckets (2^-35 of the largest end at least), their ends widened.
  static constexpr Shape kFine{1 << 16, std::ptrdiff_t{1} << 17, 0x1p-20, 0, 0x1p-10, 0};

  static constexpr TColor kUnsure = 0xFFFFFFFFu;  // no colour of the scale has a top byte

  ColourTable(const Shape& shape, const FastColourScale& scale, double min, double max)
      : shape_(shape), min_(min) {
    const double span = max - min, largest = std::max(std::abs(min), std::abs(max));
    if (!std::isfinite(span) || !(std::abs(span) >= largest * shape.least) ||
        !(std::abs(span) >= 0x1p-900)) {
      return;
    }
    const double width = span / shape.buckets, widen = std::abs(width) * shape.widen;
    toBucket_ = shape.buckets / span;
    colours_.resize(shape.buckets);
    for (int k = 0; k < shape.buckets; ++k) {
      const double a = min + (k + shape.inset) * width, b = min + (k + 1 - shape.inset) * width;
      TColor low, high;
      const bool sure = scale.TryColour(std::min(a, b) - widen, low) &&
                        scale.TryColour(std::max(a, b) + widen, high) && low == high;
      colours_[k] = sure ? low : kUnsure;
    }
  }

  bool Built() const { return !colours_.empty(); }

  // The colours of n values where their buckets settle them, kUnsure elsewhere (and for
  // values that are not finite). No branches that the values steer.
  void Colours(const double* values, std::ptrdiff_t n, TColor* colours) const {
    const TColor* table = colours_.data();
    const double buckets = shape_.buckets, last = buckets - 1, margin = shape_.margin;
    for (std::ptrdiff_t k = 0; k < n; ++k) {
      const double t = (values[k] - min_) * toBucket_;
      // Clamped (NaN to 0) before the conversion, which is defined only within range: as
      // minimum and maximum instructions.
      const double below = last < t ? last : t;
      const double clamped = 0.0 < below ? below : 0.0;
      const int bucket = static_cast<int>(clamped);
      const double inside = t - bucket;
      // Each test made, none skipped: no branch.
      const TColor unsure =
          !((t >= 0) & (t < buckets) & (inside >= margin) & (inside <= 1 - margin));
      colours[k] = table[bucket] | (TColor{0} - unsure);
    }
  }

 private:
  Shape shape_;
  double min_;
  double toBucket_ = 0;
  std::vector<TColor> colours_;
};
