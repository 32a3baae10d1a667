#pragma once
// A picture's pixels, any rectangle of it on request: what the encoders draw from. A field
// against a range is one, a figure around it another, a finished image (the window's) a third.
#include <cstddef>
#include <optional>
#include <string>

#include "colour/render.h"
#include "io/node_source.h"

class PictureSource {
 public:
  virtual ~PictureSource() = default;
  virtual long long Width() const = 0;
  virtual long long Height() const = 0;
  // Writes the pixels of rows firstRow to firstRow + rows - 1, columns firstColumn to
  // firstColumn + columns - 1, to target at their own coordinates, top row first, each row
  // left to right. Safe on several threads at once. Throws what making a pixel throws, at
  // that pixel, the ones before it written; a part throws only at a pixel where the whole
  // picture, drawn top row first, throws the same or has thrown before.
  virtual void Draw(PixelTarget& target, int firstRow, int rows, int firstColumn,
                    int columns) const = 0;
};

// The field coloured against Min..Max as RenderField colours it.
class FieldPicture : public PictureSource {
 public:
  FieldPicture(const FieldLayout& field, double Min, double Max);
  // The grid's nodes read from nodes as each piece needs them (the block of nodes its pixels
  // blend, and no more), its pixels placed among them by x and y (whose node counts are
  // nodes' columns and rows): beside the piece, 8 bytes a node of the block, at most 16 a
  // pixel (a part of one row at one pixel a node); below a pixel a node, the two node rows
  // each pixel row blends, across the columns the piece spans. nodes is used, not copied.
  FieldPicture(const NodeSource& nodes, FieldAxis x, FieldAxis y, double Min, double Max);
  long long Width() const override { return x_.Pixels(); }
  long long Height() const override { return y_.Pixels(); }
  void Draw(PixelTarget& target, int firstRow, int rows, int firstColumn,
            int columns) const override;

 private:
  std::optional<GridView> grid_;  // the nodes in memory, or
  const NodeSource* nodes_ = nullptr;
  FieldAxis x_, y_;
  double min_, max_;
};

// picture as it draws, what its arithmetic throws (EMathError) told at the pixel it arose at,
// as the library tells it: PixelError "pixel (X, Y): Floating point overflow", the pixel the one
// after the last written, in drawing order. Other errors (a read's) pass on as thrown. picture
// is used, not copied.
class PixelNamedPicture : public PictureSource {
 public:
  explicit PixelNamedPicture(const PictureSource& picture) : picture_(picture) {}
  long long Width() const override { return picture_.Width(); }
  long long Height() const override { return picture_.Height(); }
  void Draw(PixelTarget& target, int firstRow, int rows, int firstColumn,
            int columns) const override;

 private:
  const PictureSource& picture_;
};
