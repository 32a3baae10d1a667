#pragma once
// A grid's node values, any block of them on request: what pictures are drawn from, so that a
// grid need not be held whole (a file read where its rows lie, a raster by blocks, a large text
// grid from a temporary file). No-data nodes are NaN; every other node is a double as read
// (infinities included: a survey of the grid refuses them, with their place, before drawing).
#include <memory>
#include <string>

#include "colour/field.h"

struct Georeference;  // io/geo.h

class NodeSource {
 public:
  virtual ~NodeSource() = default;
  virtual int Columns() const = 0;
  virtual int Rows() const = 0;
  // Writes the nodes of rows firstRow to firstRow + rows - 1 and columns firstColumn to
  // firstColumn + columns - 1 (a block inside the grid, counted from 0) to out, row by row:
  // node (c, r) at out[(r - firstRow) * columns + (c - firstColumn)]. Safe on several threads
  // at once. Throws Exception naming the input and what failed (a read error, a file cut
  // short or otherwise changed since it was opened: "FILE changed while it was read").
  virtual void Read(int firstRow, int rows, int firstColumn, int columns, double* out) const = 0;
  // The memory the source holds for itself, at most, while reading (its buffers, caches and
  // any values it keeps): for the memory bound.
  virtual std::size_t HeldBytes() const = 0;
  // Where the grid lies on the map, where its file says (a raster); nullptr elsewhere. Lives
  // as long as the source.
  virtual const Georeference* Place() const { return nullptr; }
};

// A grid held in memory as a source (it is used, not copied: it must outlive the source).
class GridSource : public NodeSource {
 public:
  explicit GridSource(const Grid& grid) : grid_(grid) {}
  int Columns() const override { return grid_.Columns(); }
  int Rows() const override { return grid_.Rows(); }
  void Read(int firstRow, int rows, int firstColumn, int columns, double* out) const override;
  std::size_t HeldBytes() const override { return grid_.Values().size() * sizeof(double); }

 private:
  const Grid& grid_;
};

// A source's rows in the opposite order, the last first: what a picture whose first row goes
// at the bottom (or a raster stored south up) is drawn from. source is used, not copied.
class FlippedRows : public NodeSource {
 public:
  explicit FlippedRows(const NodeSource& source) : source_(source) {}
  int Columns() const override { return source_.Columns(); }
  int Rows() const override { return source_.Rows(); }
  void Read(int firstRow, int rows, int firstColumn, int columns, double* out) const override;
  std::size_t HeldBytes() const override { return source_.HeldBytes(); }

 private:
  const NodeSource& source_;
};

// The whole of a source in memory, for what needs every node at once (the formats made
// whole). Throws what Read throws, std::bad_alloc where it does not fit.
Grid ReadWhole(const NodeSource& source);
