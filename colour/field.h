#pragma once
// The field: node values on a grid, blended linearly between the nodes into a picture and
// coloured against a range. A picture has a pixel on every node at its edges: C x R nodes
// at spacing N make (C - 1) x N + 1 by (R - 1) x N + 1 pixels, and any other size places its
// pixels evenly between the first node and the last. The window's field is a 3 x 3 grid with
// nodes 100 pixels apart, of which it shows the top-left 200 x 200 pixels.
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "colour_scale.h"
#include "runtime/errors.h"

inline constexpr int kNodeSpacing = 100;  // the window's pixels from one node to the next
// The window's picture, pixels a side: the top-left of its 3 x 3 grid's 201 x 201.
inline constexpr int kFieldSize = 2 * kNodeSpacing;

// Node values of a grid of columns x rows nodes, wherever and however they are laid out in
// memory: node (c, r) at values[c * columnStride + r * rowStride]. Does not own the values.
class GridView {
 public:
  // Column by column: node (c, r) at values[c * rows + r].
  GridView(const double* values, int columns, int rows)
      : GridView(values, columns, rows, rows, 1) {}
  GridView(const double* values, int columns, int rows, std::ptrdiff_t columnStride,
           std::ptrdiff_t rowStride)
      : columns(columns),
        rows(rows),
        values_(values),
        columnStride_(columnStride),
        rowStride_(rowStride) {}
  double operator()(int c, int r) const {
    return values_[c * columnStride_ + r * rowStride_ + origin_];
  }
  // The same values as the block of a larger grid whose first node is (column, row) there:
  // node (c, r) of the larger grid is node (c - column, r - row) of this one.
  GridView At(int column, int row) const {
    GridView shifted = *this;
    shifted.origin_ -= column * columnStride_ + row * rowStride_;
    return shifted;
  }

  int columns, rows;

 private:
  const double* values_;
  std::ptrdiff_t columnStride_, rowStride_;
  std::ptrdiff_t origin_ = 0;
};

// A grid that owns its node values, row by row, top row first, as files and pictures run:
// node (c, r) at Values()[r * Columns() + c].
class Grid {
 public:
  Grid() = default;
  // columns x rows nodes, all 0. Throws std::bad_alloc where they do not fit in memory.
  Grid(int columns, int rows)
      : columns_(columns), rows_(rows), values_(std::size_t(columns) * std::size_t(rows)) {}
  // Takes values row by row as they are; there must be columns x rows of them.
  Grid(int columns, int rows, std::vector<double> values)
      : columns_(columns), rows_(rows), values_(std::move(values)) {
    if (values_.size() != std::size_t(columns) * std::size_t(rows))
      throw std::invalid_argument("a grid's values do not match its shape");
  }
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  double& operator()(int c, int r) { return values_[std::size_t(r) * columns_ + c]; }
  double operator()(int c, int r) const { return values_[std::size_t(r) * columns_ + c]; }
  double* Row(int r) { return values_.data() + std::size_t(r) * columns_; }
  const std::vector<double>& Values() const { return values_; }
  GridView View() const { return {values_.data(), columns_, rows_, 1, columns_}; }

 private:
  int columns_ = 0, rows_ = 0;
  std::vector<double> values_;
};

// Where the pixels along one side of a field picture lie among its nodes: pixel i of P at
// node position i x (nodes - 1) / (P - 1), the first pixel on the first node and the last on
// the last. In whole numbers: node ⌊i x step / span⌋ and the offset i x step - node x span out
// of span, step / span being (nodes - 1) / (P - 1) in lowest terms, so that nodes spacing N
// apart (P - 1 = (nodes - 1) x N) give node i / N and offset i % N out of N.
class FieldAxis {
 public:
  // nodes from 2, pixels from 2 to 2^31 - 1; throws std::invalid_argument otherwise.
  FieldAxis(int nodes, long long pixels);
  // nodes spacing pixels apart (1 or more): (nodes - 1) x spacing + 1 pixels.
  static FieldAxis Spaced(int nodes, int spacing) {
    return {nodes, (long long)(nodes - 1) * spacing + 1};
  }
  int Nodes() const { return nodes_; }
  long long Pixels() const { return pixels_; }
  long long Step() const { return step_; }
  long long Span() const { return span_; }
  int NodeOf(long long i) const { return static_cast<int>(i * step_ / span_); }
  long long OffsetOf(long long i) const { return i * step_ - NodeOf(i) * span_; }
  // The first pixel on node or beyond it (Pixels() for none).
  long long FirstPixel(int node) const { return (node * span_ + step_ - 1) / step_; }
  bool operator==(const FieldAxis&) const = default;

 private:
  int nodes_;
  long long pixels_, step_, span_;
};

// The size asked of a field picture: pixels from one node to the next (0: not given), or the
// picture's sides (0 on one side: that side keeps the spacing's aspect).
struct PictureSize {
  long long cellX = 0, cellY = 0;
  long long width = 0, height = 0;
};

// The picture's sides for a grid of columns x rows nodes (rows 0: not known yet, and then the
// height 0): the sides asked for, one of them kept to the aspect ((H - 1) = (W - 1)(R - 1) /
// (C - 1), rounded half up, at least 2); else the spacing asked for; else 100 pixels a node
// where that keeps the longer side within 4,096 pixels, fewer where it does not, at least 1.
// Throws Exception where a side kept to the aspect would be beyond 2^31 - 1 pixels.
std::pair<long long, long long> PictureSides(long long columns, long long rows, PictureSize size);

// A field picture: the grid's nodes and where the pixels lie among them, across and down. The
// grid may be the whole or a block of it placed with GridView::At, holding the nodes the
// pixels drawn blend.
struct FieldLayout {
  // Nodes spacing pixels apart: (columns - 1) x spacing + 1 by (rows - 1) x spacing + 1.
  FieldLayout(GridView grid, int spacing = kNodeSpacing)
      : grid(grid),
        x(FieldAxis::Spaced(grid.columns, spacing)),
        y(FieldAxis::Spaced(grid.rows, spacing)) {}
  FieldLayout(GridView grid, FieldAxis x, FieldAxis y) : grid(grid), x(x), y(y) {}
  GridView grid;
  FieldAxis x, y;
  long long Width() const { return x.Pixels(); }
  long long Height() const { return y.Pixels(); }
};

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

// A cell text that is not a number: EConvertError's message, and the cell it stands in,
// column and row counted from 0, so that the user can be taken to it.
class ECellConvertError : public EConvertError {
 public:
  ECellConvertError(const EConvertError& error, int column, int row)
      : EConvertError(error), column(column), row(row) {}
  int column, row;
};

// The smallest and largest node of grid, compared column by column (the order LoadGrid
// converts them in), both ends starting at the first node, so that an all-negative grid
// still reaches red. The one place a grid's extremes are worked out.
GridRange RangeOf(GridView grid);

// The nine texts as a 3 x 3 grid, converted column by column. Throws ECellConvertError for
// the first text that is not a number.
Grid LoadGrid(const GridTexts& cells);

// The blended value at pixel (x, y) of the field, 0 <= x < Width(), 0 <= y < Height():
// down the two node columns first, then across, with the axes' offsets and spans where the
// window has offsets out of 100. A node that lies beyond the last row or column carries no
// weight and is not read: the last column is blended down its own node column alone, the
// last row across its own nodes alone, and the last pixel of both is the last node.
// No-data nodes are NaN. The pixel is no-data (NaN) exactly when a node that carries
// weight in its blend is: at a node that node, on a node line its two nodes, inside a cell
// its four. Where a NaN in the pixel's cell carries no weight, the nodes that do are blended
// alone (at a node: its value; on a node line: the line between its two nodes); a cell
// without NaN is blended as above. Throws as Line does.
double SampleField(const FieldLayout& field, long long x, long long y);
