#include "words.h"

#include <cmath>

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
std::string Where(const double (&grid)[3][3], double value) {
  int count = 0;
  std::string first;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      if (grid[c][r] != value) continue;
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

std::string FieldExtremes(const double (&grid)[3][3]) {
  double lowest = grid[0][0], highest = grid[0][0];
  for (const auto& column : grid) {
    for (double value : column) {
      if (value < lowest) lowest = value;
      if (value > highest) highest = value;
    }
  }
  return "lowest " + FloatToStr(lowest) + " " + Where(grid, lowest) + "; highest " +
         FloatToStr(highest) + " " + Where(grid, highest);
}

std::string CursorWords(double value, TColor colour, int x, int y) {
  // Two decimals are what an ear can take; beyond 1e15 a double has none to drop.
  double heard =
      std::isfinite(value) && std::fabs(value) < 1e15 ? std::round(value * 100) / 100 : value;
  if (heard == 0) heard = 0;  // no "-0"
  const std::string place = ScalePlace(colour);
  return FloatToStr(heard) + ", " + (place.empty() ? HexColour(colour) : place) + ", x " +
         std::to_string(x) + ", y " + std::to_string(y);
}

std::string CellPlace(int row, int column) {
  return "row " + std::to_string(row + 1) + ", column " + std::to_string(column + 1);
}

std::string SwatchNews(TColor colour) { return "Swatch " + ColourInWords(colour); }

std::string FieldNews(const double (&grid)[3][3]) { return "Field drawn: " + FieldExtremes(grid); }

std::string RangeWords(int top, int left, int bottom, int right) {
  if (top == bottom && left == right) return CellPlace(top, left);
  return std::to_string((bottom - top + 1) * (right - left + 1)) + " cells, " +
         CellPlace(top, left) + " to " + CellPlace(bottom, right);
}

std::string CellsWords(int top, int left, const std::vector<std::vector<std::string>>& rows) {
  std::string words = CellPlace(top, left) + ":";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    words += r == 0 ? " " : "; ";
    for (std::size_t c = 0; c < rows[r].size(); ++c)
      words += (c == 0 ? "" : ", ") + (rows[r][c].empty() ? std::string("empty") : rows[r][c]);
  }
  return words;
}

std::string Ordinal(int index) {
  static constexpr const char* kOrdinals[] = {"first", "second",  "third",  "fourth", "fifth",
                                              "sixth", "seventh", "eighth", "ninth"};
  if (index >= 0 && index < 9) return kOrdinals[index];
  return "number " + std::to_string(index + 1);
}
