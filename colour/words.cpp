#include "words.h"

#include "runtime/conversion.h"

namespace {

constexpr const char* kStops[5] = {"blue", "cyan", "green", "yellow", "red"};

// The stop a colour of the scale stands at, or -1 when it is none.
int StopOf(TColor colour) {
  for (int i = 0; i < 5; ++i)
    if (colour == kStopColours[i]) return i;
  return -1;
}

// Where the extreme value stands: "at column c, row r", or the count and the first in
// reading order.
std::string Where(GridView grid, double value) {
  long long count = 0;
  std::string first;
  for (int r = 0; r < grid.rows; ++r) {
    for (int c = 0; c < grid.columns; ++c) {
      if (grid(c, r) != value) continue;
      if (count++ == 0)
        first = "column " + std::to_string(c + 1) + ", row " + std::to_string(r + 1);
    }
  }
  if (count == 1) return "at " + first;
  return "at " + std::to_string(count) + " nodes, first at " + first;
}

}  // namespace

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

std::string FieldExtremes(GridView grid) {
  const GridRange range = RangeOf(grid);
  return "lowest " + FloatToStr(range.Min) + " " + Where(grid, range.Min) + "; highest " +
         FloatToStr(range.Max) + " " + Where(grid, range.Max);
}

std::string CellPlace(int row, int column) {
  return "row " + std::to_string(row + 1) + ", column " + std::to_string(column + 1);
}
