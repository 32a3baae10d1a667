#pragma once
// A figure: the field picture with what a paper needs around it (a colour bar with round
// ticks, a label, a title, axes), laid out before any byte is written. FigureLayout takes the
// field's size, its range and the decorations asked for; it gives the picture's size, where
// the field stands and a display list that a raster backend (FigurePicture) and a vector one
// both draw. Text that cannot fit throws Exception, naming the text and the room it had.
//
// Text size: em (the text's pixel size) = max(12, round(field width / 31.5)), at most 400, the
// title 1.25 em: printed at a column's width (3.5 inches), a field W pixels wide puts 31.5 em
// in 3.5 inches, 1 em = 8 points, the smallest size most journals accept. Small fields keep 12
// pixels, legible on a screen. A title or label too long at its size is set smaller, down to
// 9 pixels, and refused beyond.
//
// Where things go: the title centred above the field; a bar below the field as wide as it
// (Min left), its label centred below its tick labels; a bar right of the field as high as it
// (Min at the bottom), its label along it, reading upward, right of its tick labels. The bar's
// ticks stand at round values (figure/ticks.h) on the side away from the field, the scale's
// five stops as short marks on the side toward it. Min and Max: a tick at each end of the bar,
// labelled with the value (its shortest exact text) where that label clears the round ones,
// unlabelled otherwise. Axes: a frame whose inner edge lies on the pixels just outside the
// field, ticks outward at round coordinates on the left and bottom, labelled. Lines are
// max(1, round(em / 16)) pixels thick. White ground, black ink.
#include <optional>
#include <string>
#include <vector>

#include "colour/colour_scale.h"

// The data coordinates of the centres of the field's first and last pixel column (left,
// right) and of its top and bottom pixel row: y may grow downward or upward.
struct FieldCoordinates {
  double left, right, top, bottom;
};

// Where the colour bar stands: none, below the field (as wide as the field, horizontal, Min
// at the left) or right of it (as high as the field, vertical, Min at the bottom).
enum class BarPlace { kNone, kBelow, kRight };

// What a figure is made of, as the command line gives it.
struct FigureRequest {
  long long fieldWidth = 0, fieldHeight = 0;  // 2 or more each
  double min = 0, max = 1;                    // the range the field is coloured against
  BarPlace bar = BarPlace::kNone;
  std::string label;  // beside the bar (UTF-8; invalid bytes shown as U+FFFD); empty: none
  std::string title;  // centred above the field; empty: none
  std::optional<FieldCoordinates> axes;  // a frame with round ticks in these coordinates
  std::string decimalSeparator = ".";    // the tick labels' (UTF-8, one or more bytes)
};

// Whether request asks for anything around the field (a bar, a label, a title, axes).
bool Decorated(const FigureRequest& request);

// Everything request draws around the field, written out in full (each text with its length,
// each number's bits), so that two requests that draw differently never describe the same;
// empty when it draws nothing. The field's size and range are left out.
std::string DescribeDecorations(const FigureRequest& request);

// A rectangle of whole pixels of the picture: columns left to left + width - 1, rows top to
// top + height - 1.
struct PixelBox {
  long long left = 0, top = 0, width = 0, height = 0;
  long long Right() const { return left + width; }   // one past the last column
  long long Bottom() const { return top + height; }  // one past the last row
};

// Black ink on the white ground: a filled rectangle of whole pixels (frames, ticks and marks
// are all drawn as such, sharp at any size).
struct InkBox {
  PixelBox box;
};

// A line of text set in DejaVu Sans at pixelSize pixels to the em (FreeType's size: the
// font's units per em scaled to it). Its pen starts at (x, baseline) in picture pixels and
// moves right by width pixels (HarfBuzz's shaping, unhinted); ascent and descent (pixels
// above and below the baseline the ink may reach) bound it. rotated: turned a quarter turn
// anticlockwise about (x, baseline), so that it reads bottom to top; the pen then moves up.
struct TextRun {
  std::string text;  // UTF-8, invalid bytes already replaced by U+FFFD
  int pixelSize = 12;
  double x = 0, baseline = 0;
  double width = 0, ascent = 0, descent = 0;
  bool rotated = false;
};

// The colour bar: box filled with the scale, Min at one end and Max at the other. Along a
// horizontal bar, column i of n shows Min + (Max - Min) * i / (n - 1) (extended arithmetic,
// stored to double, coloured as the field's pixels are); a vertical bar runs the same way
// from its bottom row (Min) to its top row (Max).
struct ColourBar {
  PixelBox box;
  bool vertical = false;
  double min = 0, max = 1;
};

// What the figure shows, in drawing order: the white ground, the field, the bar, the ink
// boxes, the text.
struct DisplayList {
  long long width = 0, height = 0;  // the whole picture
  PixelBox field;                   // where the field's own pixels go, untouched
  std::optional<ColourBar> bar;
  std::vector<InkBox> boxes;
  std::vector<TextRun> texts;
};

class FigureLayout {
 public:
  // Lays out request. Throws Exception for a title or label that cannot fit even at the
  // smallest size (its start and the room it had), for axes coordinates that are not finite
  // or span nothing, for a missing font (naming the file and its package); and what the
  // range's scale throws (EOverflow).
  explicit FigureLayout(const FigureRequest& request);

  long long Width() const { return list_.width; }
  long long Height() const { return list_.height; }
  long long FieldLeft() const { return list_.field.left; }
  long long FieldTop() const { return list_.field.top; }
  // The text's size in pixels to the em (see the header's rule).
  int Em() const { return em_; }
  const DisplayList& List() const { return list_; }

 private:
  DisplayList list_;
  int em_ = 12;
};
