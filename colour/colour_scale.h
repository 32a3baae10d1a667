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

  // Colour's second half, for a Value known to lie in band (0 to 3) by Colour's own
  // reckoning: the same colour and errors, without working out the band again.
  TColor ColourInBand(double Value, int band) const;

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
// is certain when it lies farther than its error from a band limit and from a channel step;
// the few values that do not (nodes, limits, anything out of the ordinary) take the exact
// path.
class FastColourScale {
 public:
  // Throws as ColourScale does.
  FastColourScale(double Min, double Max);

  TColor Colour(double Value) const {
    TColor colour;
    return TryColour(Value, colour) ? colour : exact_.Colour(Value);
  }

  // The exact scale behind it.
  const ColourScale& Exact() const { return exact_; }

  // Whether TryColour may be given estimates that lie up to error from the value.
  bool Tolerates(double error) const { return fast_ && error * steepest_ <= kMargin / 4; }

  // The colour of a value from an estimate of it (exact, or within an error that Tolerates
  // accepts), when the estimate settles it; false when only the exact value can. Never
  // throws: wherever the exact path could, it returns false.
  bool TryColour(double estimate, TColor& colour) const;

  // Marks a colour TryColours leaves unsure; no colour of the scale has a top byte. Where
  // the estimate settled the band but not the channel, kBandKnown is set too and the band
  // stands in Band().
  static constexpr TColor kUnsure = 0x01000000;
  static constexpr TColor kBandKnown = 0x02000000;
  static constexpr int Band(TColor marked) { return marked >> 28; }

  // TryColour of each estimate a + slope * i, i from 0 to count - 1, bit for bit: where it
  // settles the colour, colours[i] holds it; elsewhere colours[i] has kUnsure set. Works
  // along the estimates' run through the scale (they rise or fall with i), a stretch of one
  // band at a time in a loop that vectorises. Returns how many are unsure.
  int TryColours(double a, double slope, int count, TColor* colours) const;

 private:
  // How far a placement must lie from a band limit or a channel step for its side to be
  // certain: its own relative error is below 1e-15, at magnitudes below 1e3.
  static constexpr double kMargin = 1e-9;

  // Per band: the two fixed channels, where the ramp goes, and whether it falls. A fraction
  // strictly inside (k, k + 1) gives k on a rising ramp, truncate(255 - fraction) = 254 - k
  // on a falling one.
  static constexpr TColor kFixed[4] = {0x00FF0000, 0x0000FF00, 0x0000FF00, 0x000000FF};
  static constexpr int kShift[4] = {8, 16, 0, 8};
  static constexpr int kStart[4] = {0, 254, 0, 254};
  static constexpr int kSign[4] = {1, -1, 1, -1};

  // Where TryColour puts a band position, numbered in the order of positions: 2k + 3 for
  // band k, 1 for blue, 11 for red, and the even numbers between for what it leaves unsure.
  static int Zone(double position);
  int ColourBand(int band, double a, double slope, int begin, int end, TColor* colours) const;

  ColourScale exact_;
  bool fast_ = false;  // false where the range is empty, too wide or too narrow for the shortcut
  double toBand_ = 0;  // 4 / (Max - Min): band position from the distance to Min
  double toFraction_[4] = {};  // 255 / band width: fraction from the distance to the band limit
  double steepest_ = 0;        // the largest of these in magnitude
};

// Inline: a render calls it 40,000 times in a row. A placement is settled when the same
// whole number lies under it on both sides of the margin; the casts truncate, and both
// operands are positive where they are used.
inline bool FastColourScale::TryColour(double estimate, TColor& colour) const {
  if (!fast_) return false;
  const double position = (estimate - exact_.Min()) * toBand_;
  if (!(position > kMargin && position < 4 - kMargin)) {
    if (position < -kMargin && position > -1e3) {
      colour = kBlue;
      return true;
    }
    if (position > 4 + kMargin && position < 1e3) {
      colour = kRed;
      return true;
    }
    return false;
  }
  const int band = static_cast<int>(position - kMargin);
  if (band != static_cast<int>(position + kMargin)) return false;
  const double fraction = (estimate - exact_.Limit(band)) * toFraction_[band];
  if (!(fraction > kMargin && fraction < 255 - kMargin)) return false;
  const int step = static_cast<int>(fraction - kMargin);
  if (step != static_cast<int>(fraction + kMargin)) return false;
  colour = kFixed[band] | static_cast<TColor>(kStart[band] + kSign[band] * step) << kShift[band];
  return true;
}

// Colour of Value on the scale from Min to Max; see ColourScale for the errors.
inline TColor ValueToColor(double Min, double Max, double Value) {
  return ColourScale(Min, Max).Colour(Value);
}
