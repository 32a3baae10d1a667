#pragma once
// The five-stop colour scale: blue, cyan, green, yellow, red.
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

 private:
  double min_;
  Extended range_;  // Max - Min, carried at extended precision
  double limits_[5];
  Extended widths_[4];  // limits_[i + 1] - limits_[i]
};

// Colour of Value on the scale from Min to Max; see ColourScale for the errors.
inline TColor ValueToColor(double Min, double Max, double Value) {
  return ColourScale(Min, Max).Colour(Value);
}
