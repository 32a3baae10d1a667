#pragma once
// The field drawn: every pixel of a field picture coloured against a range, exactly as
// ValueToColor(Min, Max, SampleField(field, x, y)), into any target.
#include "colour/field.h"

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

// Colours rows firstRow to firstRow + rowCount - 1 of the field against Min..Max, each
// pixel exactly as ValueToColor(Min, Max, SampleField(field, x, y)), and writes them to
// target (at their own coordinates), top row first, each row left to right. An error stops
// it at the pixel where it arises; the pixels before it have been written. Any rows of a
// field give the same pixels and the same first error as the whole field's render does.
// Needs no memory of its own beyond a row of the field.
void RenderField(const FieldLayout& field, double Min, double Max, PixelTarget& target,
                 int firstRow, int rowCount);
