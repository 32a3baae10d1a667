#pragma once
// The field view: nine node values on a 3 x 3 grid, blended linearly into a 200 x 200
// picture coloured against their smallest and largest value.
#include <array>
#include <string>

#include "colour_scale.h"

inline constexpr int kFieldSize = 200;  // pixels a side; nodes stand 100 pixels apart

// The last loaded grid, [column][row]. Overwritten whole by each LoadGrid.
extern double GridValues[3][3];

// The straight line from y0 at x0 to y1 at x1: y0 + (y1 - y0) / (x1 - x0) * x, where x is
// the offset from x0. The differences are stored as doubles, the rest carried at extended
// precision. Made once, it gives many points along one line at the cost of a multiply-add.
class Line {
 public:
  // Throws EOverflow when y1 - y0 leaves the double range, EZeroDivide or EInvalidOp
  // when x1 == x0.
  Line(double y1, double y0, double x0, double x1);
  // Throws EOverflow when the point leaves the double range.
  double At(double x) const { return Store(slope_ * x + y0_); }

 private:
  Extended slope_;
  double y0_;
};

// One point of a Line: Line(y1, y0, x0, x1).At(x).
inline double Interpolate(double y1, double y0, double x0, double x1, double x) {
  return Line(y1, y0, x0, x1).At(x);
}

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

// The same, read from another grid of node values ([column][row]).
double SampleField(const double (&grid)[3][3], int x, int y);

// Anything the field can be drawn on, one pixel at a time.
class PixelTarget {
 public:
  virtual ~PixelTarget() = default;
  virtual void SetPixel(int x, int y, TColor colour) = 0;
  // count pixels from (x, y) rightwards, in that order. A target that can take a run at once
  // overrides it; the result is the same as setting each pixel.
  virtual void SetPixels(int x, int y, const TColor* colours, int count) {
    for (int i = 0; i < count; ++i) SetPixel(x + i, y, colours[i]);
  }
};

// Colours every pixel of the field against Min..Max and writes it to target, top row
// first, each row left to right. An error stops it at the pixel where it arises; the
// pixels before it have been written.
void RenderField(double Min, double Max, PixelTarget& target);
