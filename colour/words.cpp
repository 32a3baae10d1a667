#include "words.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "runtime/conversion.h"

namespace {

constexpr const char* kStops[5] = {"blue", "cyan", "green", "yellow", "red"};

// The stop a colour of the scale stands at, or -1 when it is none.
int StopOf(TColor colour) {
  for (int i = 0; i < 5; ++i)
    if (colour == kStopColours[i]) return i;
  return -1;
}

// Where an extreme value stands: "at column c, row r", or the count and the first in reading
// order.
std::string Where(const Extreme& extreme) {
  const std::string first =
      "column " + std::to_string(extreme.column + 1) + ", row " + std::to_string(extreme.row + 1);
  if (extreme.count == 1) return "at " + first;
  return "at " + std::to_string(extreme.count) + " nodes, first at " + first;
}

// The power of ten of a finite, non-zero value's leading digit, as its decimal form to 16
// digits has it: the double nearest 1e-7 (9.99…95e-8) counts as 1e-7.
int DecimalExponent(double value) {
  char text[40];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 15);
  if (error != std::errc()) return 0;
  const char* e = std::find(text, end, 'e');
  if (e == end) return 0;
  if (++e != end && *e == '+') ++e;  // from_chars takes a minus sign only
  int exponent = 0;
  std::from_chars(e, end, exponent);
  return exponent;
}

// The nodes of grid equal to value: how many, and the first in reading order.
Extreme Find(GridView grid, double value) {
  Extreme extreme{value, 0, -1, -1};
  for (int r = 0; r < grid.rows; ++r) {
    for (int c = 0; c < grid.columns; ++c) {
      if (grid(c, r) != value) continue;
      if (extreme.count++ == 0) {
        extreme.column = c;
        extreme.row = r;
      }
    }
  }
  return extreme;
}

}  // namespace

std::string HeardNumber(double value, double resolution) {
  if (!std::isfinite(value) || value == 0) return FloatToStr(value == 0 ? 0.0 : value);
  int digits = 4;
  if (std::isfinite(resolution) && resolution > 0)
    digits = std::max(digits, DecimalExponent(value) - DecimalExponent(resolution) + 1);
  digits = std::min(digits, 17);  // a double holds no more
  char text[40];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, digits - 1);
  double rounded = value;
  if (error == std::errc()) std::from_chars(text, end, rounded);
  if (rounded == 0) rounded = 0;  // no "-0"
  return FloatToStr(rounded);
}

double NeighbourResolution(double value, double span, long long x, long long y, long long width,
                           long long height,
                           const std::function<double(long long, long long)>& valueAt) {
  double resolution = span / 100;
  if (!std::isfinite(resolution)) resolution = std::numeric_limits<double>::max();
  constexpr int kAround[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  for (const auto& d : kAround) {
    const long long nx = x + d[0], ny = y + d[1];
    if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
    const double difference = std::fabs(valueAt(nx, ny) - value);
    if (difference > 0 && difference < resolution) resolution = difference;
  }
  return resolution;
}

double NeighbourResolution(const FieldLayout& field, int x, int y) {
  const GridRange range = RangeOf(field.grid);
  return NeighbourResolution(
      SampleField(field, x, y), range.Max - range.Min, x, y, field.Width(), field.Height(),
      [&field](long long px, long long py) { return SampleField(field, px, py); });
}

std::string OutsideWords(double min, double max, double value) {
  const bool reversed = min > max;
  const double low = reversed ? max : min, high = reversed ? min : max;
  if (value > high) return reversed ? "above Min" : "above Max";
  if (value < low) return reversed ? "below Max" : "below Min";
  return {};
}

std::string ProbeColourWords(TColor colour, double min, double max, double value) {
  const std::string outside = OutsideWords(min, max, value);
  if (outside.empty()) return ColourInWords(colour);
  const std::string place = ScalePlace(colour);
  return HexColour(colour) + ", " + outside + (place.empty() ? "" : ": " + place);
}

std::string HexColour(TColor colour) {
  std::string hex;
  AppendHexColour(hex, colour);
  return hex;
}

std::string ColourInWords(TColor colour) {
  const std::string place = ScalePlace(colour);
  return place.empty() ? HexColour(colour) : HexColour(colour) + ", " + place;
}

std::string ScalePlace(TColor colour) {
  if (const int stop = StopOf(colour); stop >= 0) return kStops[stop];
  if (colour >> 24 != 0) return {};
  // Inside a band the colour holds the channels its two stops share, and the channel they do
  // not share (the ramp) lies between 0 and 255; the third channel is 0.
  int band = -1;
  for (int k = 0; k < 4 && band < 0; ++k) {
    const TColor fixed = FixedChannels(k), ramp = (kStopColours[k] ^ kStopColours[k + 1]);
    if ((colour & ~ramp) == fixed) band = k;
  }
  if (band < 0) return {};
  return std::string("between ") + kStops[band] + " and " + kStops[band + 1];
}

std::string ExtremesWords(const Extreme& lowest, const Extreme& highest) {
  return "lowest " + FloatToStr(lowest.value) + " " + Where(lowest) + "; highest " +
         FloatToStr(highest.value) + " " + Where(highest);
}

std::string FieldExtremes(GridView grid) {
  const GridRange range = RangeOf(grid);
  return ExtremesWords(Find(grid, range.Min), Find(grid, range.Max));
}

std::string CellPlace(int row, int column) {
  return "row " + std::to_string(row + 1) + ", column " + std::to_string(column + 1);
}
