#pragma once
// A figure as a picture the encoders draw from: the field source's pixels, untouched, where
// the layout puts the field, and the layout's colour bar, ink and text around them, drawn
// for each requested rectangle on its own (no picture-sized buffer: beside the field source,
// the text's coverage masks and at most a row of the bar's colours). Safe on several threads.
#include <vector>

#include "figure/figure.h"
#include "figure/text.h"
#include "io/picture_source.h"

class FigurePicture : public PictureSource {
 public:
  // field is used, not copied, and must be the layout's field size (Exception otherwise).
  // Throws what opening the font throws.
  FigurePicture(const PictureSource& field, const FigureLayout& layout);
  long long Width() const override { return list_.width; }
  long long Height() const override { return list_.height; }
  // The field's pixels exactly as field draws them, throwing what it throws; the rest never
  // throws.
  void Draw(PixelTarget& target, int firstRow, int rows, int firstColumn,
            int columns) const override;

 private:
  struct PlacedMask {
    TextMask mask;
    long long left, top;
  };
  // Row y, columns first to first + count - 1, of everything but the field.
  void Decorate(PixelTarget& target, long long y, long long first, long long count) const;
  TColor BarColour(long long i) const;  // i from the Min end

  const PictureSource& field_;
  DisplayList list_;
  FastColourScale scale_;
  std::vector<TColor> barColours_;  // from the Min end, where the bar is short enough
  std::vector<PlacedMask> texts_;
};
