#pragma once
// Colours and fields told in words, for the screen reader, the tips and the command line
// alike. Pure functions of the computation's results.
#include <string>
#include <vector>

#include "colour_scale.h"

// Appends "#RRGGBB" (as web pages and colour pickers write it) to out, with no string of
// its own: millions of colours a second go through it on the command line.
inline void AppendHexColour(std::string& out, TColor colour) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const char text[7] = {'#',
                        kDigits[colour >> 4 & 0xF],
                        kDigits[colour & 0xF],
                        kDigits[colour >> 12 & 0xF],
                        kDigits[colour >> 8 & 0xF],
                        kDigits[colour >> 20 & 0xF],
                        kDigits[colour >> 16 & 0xF]};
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

// The lowest and highest of the nine node values of grid ([column][row]) and where they
// stand, counted from 1 as people count, rows top to bottom:
// "lowest 440 at 4 nodes, first at column 2, row 1; highest 470 at column 2, row 2".
// Numbers in the user's decimal notation.
std::string FieldExtremes(const double (&grid)[3][3]);

// The reading at the field image's keyboard cursor, short enough to hear at every step:
// "469.48, between yellow and red, x 101, y 101": the value to two decimals, the colour's
// place on the scale (its #RRGGBB where it has none), the pixel last.
std::string CursorWords(double value, TColor colour, int x, int y);

// Where a grid cell stands, counted from 1 as people count: "row 2, column 3".
std::string CellPlace(int row, int column);

// What the swatch shows after "Color": "Swatch #7FFF00, between green and yellow".
std::string SwatchNews(TColor colour);

// What a new field picture shows: "Field drawn: lowest 440 at 4 nodes, first at column 2,
// row 1; highest 470 at column 2, row 2".
std::string FieldNews(const double (&grid)[3][3]);

// A range of grid cells, from (top, left) to (bottom, right) counted from 0: "row 1, column 2"
// for one cell, "4 cells, row 1, column 2 to row 2, column 3" for more.
std::string RangeWords(int top, int left, int bottom, int right);

// Cells written from (top, left) on, rows of texts: "row 1, column 1: 1, 2, 3; 4, 5, 6"
// (an empty text as "empty").
std::string CellsWords(int top, int left, const std::vector<std::vector<std::string>>& rows);

// A row's or a column's place counted from 0, as a word: "first", "second", "third"; from
// the tenth on "number 10".
std::string Ordinal(int index);
