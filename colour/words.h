#pragma once
// Colours and fields told in words, for the screen reader, the tips and the command line
// alike: pure functions of the computation's results. What only the window says of its
// controls is the window's (window/words.h).
#include <functional>
#include <string>

#include "colour_scale.h"
#include "field.h"

// "#RRGGBB" (as web pages and colour pickers write it) into out's first 7 bytes, or appended
// to out, with no string of its own: millions of colours a second go through it on the
// command line.
inline void PutHexColour(char* out, TColor colour) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out[0] = '#';
  out[1] = kDigits[colour >> 4 & 0xF];
  out[2] = kDigits[colour & 0xF];
  out[3] = kDigits[colour >> 12 & 0xF];
  out[4] = kDigits[colour >> 8 & 0xF];
  out[5] = kDigits[colour >> 20 & 0xF];
  out[6] = kDigits[colour >> 16 & 0xF];
}

inline void AppendHexColour(std::string& out, TColor colour) {
  char text[7];
  PutHexColour(text, colour);
  out.append(text, sizeof text);
}

// "#RRGGBB", as AppendHexColour writes it.
std::string HexColour(TColor colour);

// "#RRGGBB, between green and yellow": the colour and its place on the scale, where it has
// one.
std::string ColourInWords(TColor colour);

// Where a colour of the scale lies on it: "blue", "cyan", "green", "yellow" or "red" at a
// stop, "between green and yellow" (and so on) inside a band. Empty for a colour the scale
// never makes, such as the swatch's white at start.
std::string ScalePlace(TColor colour);

// An extreme value of a grid and where it stands: how many nodes hold it, and the first of them
// in reading order (rows top to bottom, each left to right), counted from 0.
struct Extreme {
  double value = 0;
  long long count = 0;
  int column = -1, row = -1;
};

// "lowest 440 at 4 nodes, first at column 2, row 1; highest 470 at column 2, row 2": the two
// extremes and where they stand, counted from 1 as people count, numbers in the user's
// decimal notation.
std::string ExtremesWords(const Extreme& lowest, const Extreme& highest);

// The lowest and highest node values of grid (as RangeOf finds them) and where they stand,
// counted from 1 as people count, rows top to bottom, the first in reading order:
// "lowest 440 at 4 nodes, first at column 2, row 1; highest 470 at column 2, row 2".
// Numbers in the user's decimal notation.
std::string FieldExtremes(GridView grid);

// A value as the ear takes it: rounded to at least four significant digits, and to as many
// more as tell it from values resolution apart; then its shortest text, in the user's
// decimal notation: 469.4838709677 to 0.3 is "469.5", 0.0013100000000000002 to 0.00008
// "0.00131", 1000000.3548 to 0.01 "1000000.35". The one rule for every shortened value.
std::string HeardNumber(double value, double resolution);

// What tells value, at pixel (x, y) of a width x height picture, from its neighbours: the least
// non-zero difference to the values valueAt gives of the four pixels around it, and a hundredth
// of span (the range's width) at most.
double NeighbourResolution(double value, double span, long long x, long long y, long long width,
                           long long height,
                           const std::function<double(long long, long long)>& valueAt);
// The same on field, whose range is the grid's.
double NeighbourResolution(const FieldLayout& field, int x, int y);

// The colour of value on the scale from min to max in words: ColourInWords, with where the
// value stands when it is outside the ends: "#FF0000, above Max: red".
std::string ProbeColourWords(TColor colour, double min, double max, double value);

// Where a value stands against a scale's ends, in words: empty inside them (either may be the
// larger), else "above Max" or "below Min" (or "above Min", "below Max" on a reversed scale).
std::string OutsideWords(double min, double max, double value);

// Where a grid cell stands, counted from 1 as people count: "row 2, column 3" for row 1,
// column 2.
std::string CellPlace(int row, int column);
