#pragma once
// The five-stop colour scale: blue, cyan, green, yellow, red.
#include <cmath>
#include <cstdint>

#include "runtime/checked.h"

// 0x00BBGGRR: red in bits 0-7, green in 8-15, blue in 16-23, top byte zero.
using TColor = std::uint32_t;

// The scale's five stops, low to high: blue, cyan, green, yellow, red. Band k runs from
// stop k to stop k + 1; the two share the channels that stay fixed along it.
inline constexpr TColor kStopColours[5] = {0x00FF0000, 0x00FFFF00, 0x0000FF00, 0x0000FFFF,
                                           0x000000FF};
inline constexpr TColor kBlue = kStopColours[0];
inline constexpr TColor kRed = kStopColours[4];

// What band k's colours share: the channels at 255 on both its stops.
constexpr TColor FixedChannels(int band) { return kStopColours[band] & kStopColours[band + 1]; }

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

  // TryColour of each estimate a + slope * i, i from 0 to count - 1, bit for bit: where it
  // settles the colour, colours[i] holds it; elsewhere colours[i] is marked unsure (see
  // IsUnsure) and keeps what the estimate did settle, for Settle. Works along the
  // estimates' run through the scale (they rise or fall with i), a stretch of one band at a
  // time in a loop that vectorises. Returns how many are unsure.
  int TryColours(double a, double slope, int count, TColor* colours) const;

  // Whether TryColours left this colour unsure; no colour of the scale is.
  static constexpr bool IsUnsure(TColor colour) { return colour & kUnsure; }

  // The exact colour of value, for a colour TryColours left unsure at its estimate: the
  // same colour and errors as Colour(value), without redoing what the estimate settled.
  TColor Settle(TColor unsure, double value) const;

 private:
  // How far a placement must lie from a band limit or a channel step for its side to be
  // certain: its own relative error is below 1e-15, at magnitudes below 1e3.
  static constexpr double kMargin = 1e-9;

  // Per band: the two fixed channels, where the ramp goes, and whether it falls. A fraction
  // strictly inside (k, k + 1) gives k on a rising ramp, truncate(255 - fraction) = 254 - k
  // on a falling one.
  static constexpr TColor kFixed[4] = {FixedChannels(0), FixedChannels(1), FixedChannels(2),
                                       FixedChannels(3)};
  static constexpr int kShift[4] = {8, 16, 0, 8};
  static constexpr int kStart[4] = {0, 254, 0, 254};
  static constexpr int kSign[4] = {1, -1, 1, -1};

  // Marks of an unsure colour; no colour of the scale has a top byte. Where the estimate
  // settled the band but not the channel, kBandKnown is set too and the band stands in the
  // top four bits.
  static constexpr TColor kUnsure = 0x01000000;
  static constexpr TColor kBandKnown = 0x02000000;

  // The one rule placing a band position: zones numbered in the order of positions, 2k + 3
  // for band k, 1 for blue, 11 for red, and the even numbers between for what is unsure
  // (0 and 12 beyond a thousand bands either side, where the arithmetic is not trusted).
  static constexpr int Zone(double position) {
    if (position > kMargin && position < 4 - kMargin) {
      // Band k on both sides of the margin: 2k + 3; k and k + 1: the unsure 2k + 4.
      return static_cast<int>(position - kMargin) + static_cast<int>(position + kMargin) + 3;
    }
    if (position < -kMargin) return position > -1e3 ? 1 : 0;
    if (position > 4 + kMargin) return position < 1e3 ? 11 : 12;
    return position < 2 ? 2 : 10;  // at a stop, or not a number
  }
  int ColourBand(int band, double a, double slope, int begin, int end, TColor* colours) const;

  ColourScale exact_;
  bool fast_ = false;  // false where the range is empty, too wide or too narrow for the shortcut
  double toBand_ = 0;  // 4 / (Max - Min): band position from the distance to Min
  double toFraction_[4] = {};  // 255 / band width: fraction from the distance to the band limit
  double steepest_ = 0;        // the largest of these in magnitude
};

// Inline: a render calls it for every pixel the vectorised pass does not reach. A fraction
// is settled when the same whole number lies under it on both sides of the margin; the
// casts truncate, and both operands are positive where they are used.
inline bool FastColourScale::TryColour(double estimate, TColor& colour) const {
  if (!fast_) return false;
  const int zone = Zone((estimate - exact_.Min()) * toBand_);
  if (zone % 2 == 0) return false;
  if (zone == 1 || zone == 11) {
    colour = zone == 1 ? kBlue : kRed;
    return true;
  }
  const int band = (zone - 3) / 2;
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
