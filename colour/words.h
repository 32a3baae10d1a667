#pragma once
// Colours and fields told in words, for the screen reader, the tips and the command line
// alike. Pure functions of the computation's results.
#include <string>

#include "colour_scale.h"

// "#RRGGBB", as web pages and colour pickers write it.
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
