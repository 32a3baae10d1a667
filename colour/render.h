#pragma once
// The field drawn: every pixel of a field picture coloured against a range, exactly as
// ValueToColor(Min, Max, SampleField(field, x, y)), into any target; a pixel whose blend
// carries weight from a no-data (NaN) node is kNoDataColour.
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

// Colours the part of the field in rows firstRow to firstRow + rowCount - 1 and pixel
// columns firstColumn to firstColumn + columnCount - 1 against Min..Max, each pixel exactly as
// ValueToColor(Min, Max, SampleField(field, x, y)), and writes them to target (at their own
// coordinates), top row first, each row left to right. No-data nodes are NaN: a pixel is
// kNoDataColour exactly when a node that carries weight in its blend is no-data (at a node
// that node, on a node line its two nodes, inside a cell its four), and where a no-data node
// carries none, the nodes that do are blended alone, as SampleField does; without NaN in its
// cell a pixel is coloured, errors included, as if the grid held none. An error stops it at the
// pixel where it arises; the pixels before it have been written. Any part gives the whole render's
// pixels, and meets an error only at a pixel where the whole render, top row first, meets the
// same error or has met one before: parts rendered in order stop where the whole render stops.
// Its own memory scales with the part: a row of colours between two nodes, and lines for the
// node columns the part touches only where several of its rows reuse them (at most a quarter
// byte a pixel of the part).
void RenderField(const FieldLayout& field, double Min, double Max, PixelTarget& target,
                 int firstRow, int rowCount, int firstColumn, int columnCount);

// Whole rows: firstColumn 0, columnCount the field's width.
void RenderField(const FieldLayout& field, double Min, double Max, PixelTarget& target,
                 int firstRow, int rowCount);

// A pixel that shows no value: one whose blend carries weight from a no-data (NaN) node. Not
// a colour (its top byte is set, which no colour's is): each target shows it its own way.
inline constexpr TColor kNoDataColour = 0xFF000000u;
