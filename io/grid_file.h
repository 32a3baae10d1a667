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
// The input is read a chunk at a time; the grid is held once, as it is returned.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "colour/field.h"
#include "io/chunk_reader.h"
#include "io/node_source.h"

// Bounds on what one input may cost.
struct GridLimits {
  std::size_t maxValues = std::size_t{1} << 28;          // 2 GiB of doubles
  std::size_t maxLineBytes = std::size_t{64} << 20;      // one line of text
  std::size_t maxNpyHeaderBytes = std::size_t{1} << 20;  // the .npy header's dictionary
  // Told the grid's size as soon as it is known, so that a grid too large to be used is
  // refused before the rest is read: once after a .npy header (columns and rows), once after
  // the first row of text or CSV (columns, and 0 rows: not known yet); columns from 2, as a
  // narrower grid fails on its own. What it throws stops the read at once.
  std::function<void(long long columns, long long rows)> onShape;
};

// R rows of C numbers, R and C from 2 up. Throws Exception with a message naming what is
// wrong, for example "row 3, column 2: 'x' is not a valid floating point value" (the first
// bad cell in column order, as the window converts its cells), "row 4 has 5 numbers, row 1
// has 6" or "the .npy file holds int32 values ('<i4'); a grid needs float64 or float32".
// Errors of read, and of limits.onShape, are passed on as thrown.
Grid ReadGridFile(const ReadChunk& read);
Grid ReadGridFile(const ReadChunk& read, const GridLimits& limits);

// ---- Grids of any size, read as they are drawn ------------------------------------------------

// What to read and how.
struct GridRequest {
  std::string path;  // as given; "-" for standard input (text, CSV or .npy)
  // The .npz member to take; empty: the only one. "FILE.npz:NAME" names it too, where no file
  // is called that.
  std::string array;
  int band = 1;                  // the raster band, from 1
  bool rasterNoData = true;      // the raster's own no-data value makes nodes no-data
  std::optional<double> noData;  // nodes equal to it are no-data too
  bool allowVrt = false;         // a GDAL virtual raster (VRT) may be read (--allow-vrt)
  // A FIFO, a pipe or a device named by path is read as a stream, as standard input is (the
  // command line); otherwise it is refused, so that opening never waits (a window).
  bool streams = false;
  GridLimits limits;
};

// The grid at request.path, told by its bytes: .npy and .npz by their magic, text and CSV when
// the first row is numbers, or numbers and a typo with a row of as many numbers after it (and
// the name does not end in .xyz), anything else offered to GDAL (standard input never).
// Its nodes are read where they lie when the file allows (an .npy file, a stored .npz member, a
// raster), else kept as read in a NodeStore. Nodes read where they lie are of one version of
// the file: every read, the survey's and each strip's, checks that the file has not changed
// since it was opened (Input's FileState) and throws "FILE changed while it was read" where it
// has. Throws Exception naming the file and what is wrong; "FILE is not a grid: not text,
// .npy, .npz or a raster GDAL reads" where none reads it.
std::unique_ptr<NodeSource> OpenGrid(const GridRequest& request);
