#include "io/picture_source.h"

#include <algorithm>
#include <vector>

namespace {

// Pixels drawn at an offset: a block of nodes drawn as a field of its own lands where it
// lies in the whole.
class Shifted : public PixelTarget {
 public:
  Shifted(PixelTarget& target, int dx, int dy) : target_(target), dx_(dx), dy_(dy) {}
  void SetPixel(int x, int y, TColor colour) override {
    target_.SetPixel(x + dx_, y + dy_, colour);
  }
  void SetPixels(int x, int y, const TColor* colours, int count) override {
    target_.SetPixels(x + dx_, y + dy_, colours, count);
  }

 private:
  PixelTarget& target_;
  int dx_, dy_;
};

}  // namespace

FieldPicture::FieldPicture(const FieldLayout& field, double Min, double Max, bool legend,
                           const std::string& separator)
    : grid_(field.grid),
      columns_(field.grid.columns),
      rows_(field.grid.rows),
      spacing_(field.spacing),
      min_(Min),
      max_(Max) {
  if (legend) legend_.emplace(Min, Max, field.Width(), separator);
}

FieldPicture::FieldPicture(const NodeSource& nodes, int spacing, double Min, double Max,
                           bool legend, const std::string& separator)
    : nodes_(&nodes),
      columns_(nodes.Columns()),
      rows_(nodes.Rows()),
      spacing_(spacing),
      min_(Min),
      max_(Max) {
  if (legend) legend_.emplace(Min, Max, FieldWidth(), separator);
}

long long FieldPicture::Height() const { return FieldHeight() + (legend_ ? LegendHeight() : 0); }

void FieldPicture::DrawField(PixelTarget& target, int firstRow, int rows, int firstColumn,
                             int columns) const {
  if (grid_) {
    RenderField({*grid_, spacing_}, min_, max_, target, firstRow, rows, firstColumn, columns);
    return;
  }
  // The nodes the pixels blend, read for this piece alone, drawn as a field of their own.
  const int n = spacing_;
  const int r0 = firstRow / n, r1 = std::min(rows_ - 1, (firstRow + rows - 1) / n + 1);
  const int c0 = firstColumn / n, c1 = std::min(columns_ - 1, (firstColumn + columns - 1) / n + 1);
  const int blockRows = r1 - r0 + 1, blockColumns = c1 - c0 + 1;
  std::vector<double> block(std::size_t(blockRows) * std::size_t(blockColumns));
  nodes_->Read(r0, blockRows, c0, blockColumns, block.data());
  const GridView view(block.data(), blockColumns, blockRows, 1, blockColumns);
  Shifted shifted(target, c0 * n, r0 * n);
  RenderField({view, n}, min_, max_, shifted, firstRow - r0 * n, rows, firstColumn - c0 * n,
              columns);
}

void FieldPicture::Draw(PixelTarget& target, int firstRow, int rows, int firstColumn,
                        int columns) const {
  const int fieldRows = static_cast<int>(std::clamp<long long>(FieldHeight() - firstRow, 0, rows));
  if (fieldRows > 0) DrawField(target, firstRow, fieldRows, firstColumn, columns);
  // The legend's rows in runs of a few thousand pixels, whatever the width.
  constexpr int kRun = 4096;
  TColor run[kRun];
  for (int y = firstRow + fieldRows; y < firstRow + rows; ++y) {
    for (int x = firstColumn; x < firstColumn + columns; x += kRun) {
      const int count = std::min(kRun, firstColumn + columns - x);
      legend_->Row(static_cast<int>(y - FieldHeight()), x, count, run);
      target.SetPixels(x, y, run, count);
    }
  }
}
