#include "io/picture_source.h"

#include <algorithm>

FieldPicture::FieldPicture(const FieldLayout& field, double Min, double Max, bool legend,
                           const std::string& separator)
    : field_(field), min_(Min), max_(Max) {
  if (legend) legend_.emplace(Min, Max, field.Width(), separator);
}

long long FieldPicture::Height() const { return field_.Height() + (legend_ ? LegendHeight() : 0); }

void FieldPicture::Draw(PixelTarget& target, int firstRow, int rows, int firstColumn,
                        int columns) const {
  const int fieldRows =
      static_cast<int>(std::clamp<long long>(field_.Height() - firstRow, 0, rows));
  if (fieldRows > 0)
    RenderField(field_, min_, max_, target, firstRow, fieldRows, firstColumn, columns);
  // The legend's rows in runs of a few thousand pixels, whatever the width.
  constexpr int kRun = 4096;
  TColor run[kRun];
  for (int y = firstRow + fieldRows; y < firstRow + rows; ++y) {
    for (int x = firstColumn; x < firstColumn + columns; x += kRun) {
      const int count = std::min(kRun, firstColumn + columns - x);
      legend_->Row(static_cast<int>(y - field_.Height()), x, count, run);
      target.SetPixels(x, y, run, count);
    }
  }
}
