#pragma once
// The key below a field picture: a gap, the colour bar from Min (left) to Max (right), a tick
// at each of the five stops and the stop's value under it. Drawn with a small bitmap font of
// its own, so that the file is the same on every machine whatever fonts it has. Any part of
// any row can be drawn alone, on any thread.
#include <string>

#include "colour/colour_scale.h"

// Rows the legend adds below the field.
int LegendHeight();

class Legend {
 public:
  // The key for a picture width pixels wide (1 or more), labels written with separator
  // ("," is kept; any other reads as a full stop, which the font has). Throws EOverflow when
  // a stop's value leaves the double range.
  Legend(double Min, double Max, long long width, const std::string& separator);

  // Pixels firstColumn to firstColumn + count - 1 of row `row` (0 at the legend's top) into
  // out. Throws what colouring the bar throws.
  void Row(int row, long long firstColumn, long long count, TColor* out) const;

 private:
  struct Label {
    std::string text;
    long long left = 0;  // where its first glyph stands
    bool shown = false;
  };
  long long StopX(int i) const { return (width_ - 1) * i / 4; }
  static long long Size(const Label& label);

  double min_, max_;
  long long width_;
  Label labels_[5];
};
