#pragma once
// The five-stop colour scale: blue, cyan, green, yellow, red.
#include <cmath>
#include <cstdint>

#include "runtime/checked.h"

// 0x00BBGGRR: red in bits 0-7, green in 8-15, blue in 16-23, top byte zero.
using TColor = std::uint32_t;

inline constexpr TColor kBlue = 0x00FF0000;
inline constexpr TColor kRed = 0x000000FF;

// The scale for one range, Min to Max (either way round). Holds what depends on the range
// alone, so that colouring many values against one range does that work once; the colours
// are bit for bit those of ValueToColor.
class ColourScale {
 public:
  // Throws EOverflow when a band limit leaves the double range.
  ColourScale(double Min, double Max);

  // Colour of Value: red at or beyond Max, blue beyond Min on the side away from Max.
  // Throws EZeroDivide or EInvalidOp for an empty range (or a band too narrow to hold a
  // double), EOverflow when an intermediate result leaves the double range.
  TColor Colour(double Value) const;

  double Min() const { return min_; }
  Extended Range() const { return range_; }
  // Lower limit of band i (0 to 3), or Max up to rounding for i = 4.
  double Limit(int i) const { return limits_[i]; }
  Extended Width(int band) const { return widths_[band]; }

 private:
  double min_;
  Extended range_;  // Max - Min, carried at extended precision
  double limits_[5];
  Extended widths_[4];  // limits_[i + 1] - limits_[i]
};

// ColourScale's colours, bit for bit and with the same errors, made faster for colouring
// many values against one range. A value is placed in plain double arithmetic, whose result
// is certain when it lies farther than its rounding error (below 1e-12 here) from a band
// limit and from a channel step; the few values that do not (nodes, limits, anything out of
// the ordinary) take the exact path.
class FastColourScale {
 public:
  // Throws as ColourScale does.
  FastColourScale(double Min, double Max);
  TColor Colour(double Value) const;

 private:
  ColourScale exact_;
  bool fast_ = false;  // false where the range is empty, too wide or too narrow for the shortcut
  double toBand_ = 0;  // 4 / (Max - Min): a value's band position from its distance to Min
  double toFraction_[4] = {};  // 255 / band width
};

// Inline: a render calls it 40,000 times in a row.
inline TColor FastColourScale::Colour(double Value) const {
  // How far an estimate must lie from a band limit or a channel step for its side to be
  // certain: its relative error is below 1e-15 and it is used only for magnitudes below 1e3.
  constexpr double kMargin = 1e-9;
  // Casts, not floor: they truncate in one instruction, and both operands are positive here.
  if (fast_) {
    const double position = (Value - exact_.Min()) * toBand_;
    if (std::fabs(position) < 1e3) {
      if (position < -kMargin) return kBlue;
      const int band = static_cast<int>(position);
      const double inBand = position - band;
      if (position > kMargin && inBand > kMargin && inBand < 1 - kMargin) {
        if (band >= 4) return kRed;
        const double fraction = (Value - exact_.Limit(band)) * toFraction_[band];
        const int step = static_cast<int>(fraction);
        const double inStep = fraction - step;
        if (fraction > kMargin && fraction < 255 && inStep > kMargin && inStep < 1 - kMargin) {
          // A fraction strictly inside (k, k + 1): truncate(255 - fraction) is 254 - k.
          const TColor up = static_cast<TColor>(step), down = 254 - up;
          switch (band) {
            case 0: return 0x00FF0000 | up << 8;
            case 1: return down << 16 | 0x0000FF00;
            case 2: return 0x0000FF00 | up;
            default: return down << 8 | 0x000000FF;
          }
        }
      }
    }
  }
  return exact_.Colour(Value);
}

// Colour of Value on the scale from Min to Max; see ColourScale for the errors.
inline TColor ValueToColor(double Min, double Max, double Value) {
  return ColourScale(Min, Max).Colour(Value);
}
