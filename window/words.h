#pragma once
// What the window says of its controls, for the screen reader: the news after a press, the
// image's cursor, the grid's cells as they are edited, its headers. Built on the words every
// part of the program shares (colour/words.h).
#include <string>
#include <vector>

#include "colour/words.h"

// The reading at the field image's keyboard cursor, short enough to hear at every step:
// "469.48, between yellow and red, x 101, y 101": the value as HeardNumber says it to the
// resolution that tells it from its neighbours, the colour's place on the scale (its #RRGGBB
// where it has none), the pixel last.
std::string CursorWords(double value, double resolution, TColor colour, int x, int y);

// What the swatch shows after "Color": "Swatch #7FFF00, between green and yellow", and for a
// Value outside Min..Max "Swatch #FF0000, above Max: red".
std::string SwatchNews(TColor colour, double min, double max, double value);

// A selection of grid cells from (top, left) to (bottom, right) counted from 0:
// "rows 1 to 2, columns 1 to 3 selected", "row 2, columns 1 to 3 selected".
std::string SelectionWords(int top, int left, int bottom, int right);

// What a new field picture shows: "Field drawn: lowest 440 at 4 nodes, first at column 2,
// row 1; highest 470 at column 2, row 2".
std::string FieldNews(GridView grid);

// A range of grid cells, from (top, left) to (bottom, right) counted from 0: "row 1, column 2"
// for one cell, "4 cells, row 1, column 2 to row 2, column 3" for more.
std::string RangeWords(int top, int left, int bottom, int right);

// Cells written from (top, left) on, rows of texts: "row 1, column 1: 1, 2, 3; 4, 5, 6"
// (an empty text as "empty").
std::string CellsWords(int top, int left, const std::vector<std::vector<std::string>>& rows);

// A row's or a column's place counted from 0, as a word: "first", "second", "third"; from
// the tenth on "number 10".
std::string Ordinal(int index);
