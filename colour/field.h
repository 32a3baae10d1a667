#pragma once
// The field view: nine node values on a 3 x 3 grid, blended linearly into a 200 x 200
// picture coloured against their smallest and largest value.
#include <array>
#include <string>

#include "colour_scale.h"

inline constexpr int kFieldSize = 200;  // pixels a side; nodes stand 100 pixels apart

// The last loaded grid, [column][row]. Overwritten whole by each LoadGrid.
extern double GridValues[3][3];

// y0 + (y1 - y0) / (x1 - x0) * x, with the differences stored as doubles and the rest
// carried at extended precision; x is the offset from x0. Throws on overflow or x1 == x0.
double Interpolate(double y1, double y0, double x0, double x1, double x);

struct GridRange {
  double Min;
  double Max;
};

// Cell texts indexed [column][row], as typed.
using GridTexts = std::array<std::array<std::string, 3>, 3>;

// Converts the nine texts into GridValues, column by column, and returns their smallest
// and largest value. Throws EConvertError for the first text that is not a number.
GridRange LoadGrid(const GridTexts& cells);

// The blended value at pixel (x, y), 0 <= x, y < kFieldSize, read from GridValues:
// down the two node columns first, then across.
double SampleField(int x, int y);

// Anything the field can be drawn on, one pixel at a time.
class PixelTarget {
 public:
  virtual ~PixelTarget() = default;
  virtual void SetPixel(int x, int y, TColor colour) = 0;
};

// Colours every pixel of the field against Min..Max and writes it to target, top row
// first, each row left to right. An error stops it at the pixel where it arises; the
// pixels before it have been written.
void RenderField(double Min, double Max, PixelTarget& target);
