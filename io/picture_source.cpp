#include "io/picture_source.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "runtime/errors.h"

namespace {

// Passes pixels on, remembering the last one written.
class LastPixel : public PixelTarget {
 public:
  explicit LastPixel(PixelTarget& target) : target_(target) {}
  void SetPixel(int x, int y, TColor colour) override { SetPixels(x, y, &colour, 1); }
  void SetPixels(int x, int y, const TColor* colours, int count) override {
    target_.SetPixels(x, y, colours, count);
    x_ = x + count - 1;
    y_ = y;
  }
  long long x_ = -1, y_ = -1;  // none yet

 private:
  PixelTarget& target_;
};

}  // namespace

FieldPicture::FieldPicture(const FieldLayout& field, double Min, double Max)
    : grid_(field.grid), x_(field.x), y_(field.y), min_(Min), max_(Max) {}

FieldPicture::FieldPicture(const NodeSource& nodes, FieldAxis x, FieldAxis y, double Min,
                           double Max)
    : nodes_(&nodes), x_(x), y_(y), min_(Min), max_(Max) {
  if (x.Nodes() != nodes.Columns() || y.Nodes() != nodes.Rows())
    throw std::invalid_argument("a field's axes do not match its grid");
}

void FieldPicture::Draw(PixelTarget& target, int firstRow, int rows, int firstColumn,
                        int columns) const {
  if (grid_) {
    RenderField({*grid_, x_, y_}, min_, max_, target, firstRow, rows, firstColumn, columns);
    return;
  }
  // The nodes the pixels blend, read for this piece alone: from the first pixel's node to the
  // one after the last pixel's, where there is one.
  const auto nodeRange = [](const FieldAxis& axis, int first, int count) {
    return std::pair(axis.NodeOf(first),
                     std::min(axis.Nodes() - 1, axis.NodeOf(first + count - 1) + 1));
  };
  // Plain names, not structured bindings: the lambda below captures them.
  const std::pair<int, int> columnNodes = nodeRange(x_, firstColumn, columns);
  const std::pair<int, int> rowNodes = nodeRange(y_, firstRow, rows);
  const int c0 = columnNodes.first, c1 = columnNodes.second;
  const int r0 = rowNodes.first, r1 = rowNodes.second;
  const int blockColumns = c1 - c0 + 1;
  std::vector<double> block;
  const auto draw = [&](int top, int bottom, int y, int count) {
    block.resize(std::size_t(bottom - top + 1) * std::size_t(blockColumns));
    nodes_->Read(top, bottom - top + 1, c0, blockColumns, block.data());
    const GridView view =
        GridView(block.data(), blockColumns, bottom - top + 1, 1, blockColumns).At(c0, top);
    RenderField({view, x_, y_}, min_, max_, target, y, count, firstColumn, columns);
  };
  // Where the piece's rows pass over many node rows (below a pixel a node), only the two each
  // pixel row blends are read, for the run of pixel rows that blend them.
  if (std::size_t(r1 - r0 + 1) <= 2 * std::size_t(rows) + 2) {
    draw(r0, r1, firstRow, rows);
    return;
  }
  for (int y = firstRow; y < firstRow + rows;) {
    const int top = y_.NodeOf(y);
    int next = y + 1;
    while (next < firstRow + rows && y_.NodeOf(next) == top) ++next;
    draw(top, std::min(top + 1, y_.Nodes() - 1), y, next - y);
    y = next;
  }
}

void PixelNamedPicture::Draw(PixelTarget& target, int firstRow, int rows, int firstColumn,
                             int columns) const {
  LastPixel last(target);
  try {
    picture_.Draw(last, firstRow, rows, firstColumn, columns);
  } catch (const EMathError& e) {
    // The pixel after the last one written, in order, is where drawing stopped.
    long long x = last.x_ + 1, y = last.y_;
    if (last.y_ < 0) {
      x = firstColumn;
      y = firstRow;
    } else if (x == (long long)firstColumn + columns) {
      x = firstColumn;
      ++y;
    }
    throw PixelError(x, y, e.Message());
  }
}
