#pragma once
// The formats colourfield writes itself (PNG, PPM, BMP), one encoder each behind one
// interface: a picture is cut into pieces by bytes, each piece drawn from a PictureSource and
// encoded on its own (on any thread), and the pieces' bytes, joined in order between the
// format's header and trailer, are the file. The bytes depend on the picture alone, never on
// how many threads make them.
#include <cstddef>
#include <memory>
#include <string>

#include "io/picture_metadata.h"
#include "io/picture_source.h"

enum class StreamFormat { Png, Ppm, Bmp };

// The format named by a file's extension (any case), or false when it is none of these.
bool StreamFormatFor(const std::string& extension, StreamFormat& format);

// The largest picture side these formats take, and the largest width: one row of any
// picture must fit the memory bound many times over.
inline constexpr long long kMaxStreamSide = 0x7FFFFFFF;
inline constexpr long long kMaxStreamWidth = 1 << 22;

// Why a picture width x height pixels cannot be written in format, naming the limit; empty
// when it can. height 0: not known yet (only what the width decides is told).
std::string StreamSizeProblem(StreamFormat format, long long width, long long height);

// Raw picture bytes a piece holds, about (3 a pixel): large enough that compressing pieces
// apart costs little, small enough that a few of them stay far inside the memory bound.
inline constexpr long long kPieceBytes = 1 << 20;

// A piece: rows firstRow to firstRow + rows - 1, columns firstColumn to firstColumn +
// columns - 1. Either whole rows or a part of one row.
struct Piece {
  int firstRow = 0, rows = 0;
  int firstColumn = 0, columns = 0;
  bool last = false;  // the picture's last piece
};

// A picture cut into pieces by bytes: as many whole rows as fit kPieceBytes, or, where one
// row alone needs more, each row in equal parts that do.
class PictureCut {
 public:
  // width from 1 to kMaxStreamWidth, height from 1 to kMaxStreamSide.
  PictureCut(long long width, long long height);
  long long Width() const { return width_; }
  long long Height() const { return height_; }
  long long Count() const { return (height_ + rowsPerPiece_ - 1) / rowsPerPiece_ * partsPerRow_; }
  Piece At(long long index) const;
  // The most rows and pixels one piece holds.
  int MaxRows() const { return rowsPerPiece_; }
  long long MaxPixels() const { return static_cast<long long>(rowsPerPiece_) * partWidth_; }
  // Rows complete once pieces 0 to index are.
  long long RowsDoneAfter(long long index) const;

 private:
  long long width_, height_;
  int rowsPerPiece_ = 1;
  long long partsPerRow_ = 1, partWidth_;
};

// What the file's end needs of a piece besides its bytes (PNG: the check of its raw bytes).
struct EncodedPiece {
  std::size_t size = 0;
  unsigned long check = 1;  // adler32 of the raw bytes
  long long rawSize = 0;
};

// A worker's encoder, kept from piece to piece; one a thread.
class PieceEncoder {
 public:
  virtual ~PieceEncoder() = default;
  // Draws piece from source and writes its bytes, as the file holds them, to out (room for
  // the encoder's MaxPieceBytes). Throws what drawing throws.
  virtual EncodedPiece Encode(const PictureSource& source, const Piece& piece, char* out) = 0;
};

class PictureEncoder {
 public:
  virtual ~PictureEncoder() = default;
  // The file's first bytes.
  virtual std::string Header() const = 0;
  // A new worker's encoder; safe on any thread.
  virtual std::unique_ptr<PieceEncoder> NewPieceEncoder() const = 0;
  // The most bytes one piece's encoding takes, and the memory a worker's encoder holds.
  virtual std::size_t MaxPieceBytes() const = 0;
  virtual std::size_t WorkerBytes() const = 0;
  // Told of each piece as it is written, in order.
  virtual void Written(const EncodedPiece&) {}
  // The file's last bytes, once every piece is written.
  virtual std::string Trailer() const { return {}; }
};

// What no-data pixels (kNoDataColour) look like where a format cannot leave them out:
// white, which no colour of the scale is.
inline constexpr TColor kDefaultNoDataColour = 0x00FFFFFF;

// How the encoders write no-data pixels (kNoDataColour).
struct NoDataStyle {
  // PNG: RGBA, no-data transparent (0, 0, 0, 0), every other pixel opaque. The file has an
  // alpha channel only with it: the caller sets it when the picture has no-data pixels.
  bool alpha = false;
  // Without alpha (PPM, BMP, PNG when alpha is off), no-data pixels take this colour.
  TColor colour = kDefaultNoDataColour;
};

// The encoder of format for pictures cut as cut; metadata goes into the header where the
// format keeps it (PNG). Throws Exception for metadata PNG cannot hold (a bad keyword, a dpi
// beyond kMaxDpi).
std::unique_ptr<PictureEncoder> MakeEncoder(StreamFormat format, const PictureCut& cut,
                                            const NoDataStyle& noData = {},
                                            const PictureMetadata& metadata = {});

// Each format's own, for MakeEncoder.
std::unique_ptr<PictureEncoder> MakePngEncoder(const PictureCut& cut, const NoDataStyle& noData,
                                               const PictureMetadata& metadata = {});
std::unique_ptr<PictureEncoder> MakePpmEncoder(const PictureCut& cut, const NoDataStyle& noData);
std::unique_ptr<PictureEncoder> MakeBmpEncoder(const PictureCut& cut, const NoDataStyle& noData);
