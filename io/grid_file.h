#pragma once
// A grid of numbers from a stream of bytes, for the command line's pictures: text (blanks or
// tabs between numbers), CSV as a spreadsheet writes it in the user's locale, or a NumPy .npy
// file. The format is told from the bytes, never from a name, so that standard input works.
//
// Text and CSV: one row per line, rows top to bottom. CSV separates fields with commas where
// the decimal separator is a full stop, semicolons where it is a comma; fields may be quoted.
// A line whose first non-blank character is '#' is a comment; blank lines, a CR before each
// line break and a leading UTF-8 byte-order mark are ignored. Numbers convert as the window
// converts its cells (StrToFloat with the process locale's decimal separator).
//
// .npy: a 2-D array of float64 or float32, either byte order, C or Fortran order (format
// versions 1.0, 2.0 and 3.0).
//
// The input is read a chunk at a time: only the values and the current line are held.
#include <cstddef>
#include <vector>

#include "io/value_stream.h"

// R rows of C numbers, R and C from 2 up; values column by column, as the window holds its
// cells: node (c, r) is values[c * rows + r].
struct GridData {
  int columns = 0, rows = 0;
  std::vector<double> values;
};

// Bounds on what one input may cost.
struct GridLimits {
  std::size_t maxValues = std::size_t{1} << 28;          // 2 GiB of doubles
  std::size_t maxLineBytes = std::size_t{64} << 20;      // one line of text
  std::size_t maxNpyHeaderBytes = std::size_t{1} << 20;  // the .npy header's dictionary
};

// Throws Exception with a message naming what is wrong, for example
// "row 3, column 2: 'x' is not a valid floating point value" (the first bad cell in column
// order, as the window converts its cells), "row 4 has 5 numbers, row 1 has 6" or
// "the .npy file holds int32 values ('<i4'); a grid needs float64 or float32".
// Errors of read are passed on as thrown.
GridData ReadGridFile(const ReadChunk& read);
GridData ReadGridFile(const ReadChunk& read, const GridLimits& limits);
