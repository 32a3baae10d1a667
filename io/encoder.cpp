/*
 * Settles how a picture is split and which encoder writes it. StreamSizeProblem has to be asked
 * first, since PictureCut divides by the width and narrows rows and columns to int without
 * checking them. PictureCut then fixes one grid of pieces, from which At and RowsDoneAfter work
 * out their answers.
 */
#include "io/encoder.h"

#include <algorithm>

bool StreamFormatFor(const std::string& extension, StreamFormat& format) {
  std::string lower = extension;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "png") {
    format = StreamFormat::Png;
  } else if (lower == "ppm") {
    format = StreamFormat::Ppm;
  } else if (lower == "bmp") {
    format = StreamFormat::Bmp;
  } else {
    return false;
  }
  return true;
}

std::string StreamSizeProblem(StreamFormat format, long long width, long long height) {
  if (width > kMaxStreamWidth || height > kMaxStreamSide) {
    const std::string size =
        height > 0 ? std::to_string(width) + " x " + std::to_string(height) + " pixels"
                   : std::to_string(width) + " pixels wide";
    return "the picture would be " + size + "; at most " + std::to_string(kMaxStreamWidth) +
           " wide and " + std::to_string(kMaxStreamSide) + " high can be made";
  }
  // Rows are padded to a multiple of 4 bytes: 5 pixels take 15, stored as 16. Height 0 makes the
  // product 0, so nothing is refused here yet.
  if (format == StreamFormat::Bmp && (width * 3 + 3) / 4 * 4 * height + 54 > 0xFFFFFFFFLL)
    return "a BMP file holds at most 4 GiB; this picture needs more (use PNG)";
  return {};
}

PictureCut::PictureCut(long long width, long long height)
    : width_(width), height_(height), partWidth_(width) {
  if (3 * width <= kPieceBytes) {
    // At width 1000 a row is 3000 bytes and 349 rows fit.
    rowsPerPiece_ = static_cast<int>(std::clamp<long long>(kPieceBytes / (3 * width), 1, height));
  } else {
    // As few parts as fit, all alike, so that the threads' shares of a row are too.
    const long long most = kPieceBytes / 3;
    // At width 400000, where at most 349525 pixels fit, this gives 2 parts of 200000.
    partsPerRow_ = (width + most - 1) / most;
    partWidth_ = (width + partsPerRow_ - 1) / partsPerRow_;
  }
}

Piece PictureCut::At(long long index) const {
  Piece piece;
  const long long band = index / partsPerRow_, part = index % partsPerRow_;
  piece.firstRow = static_cast<int>(band * rowsPerPiece_);
  piece.rows = static_cast<int>(std::min<long long>(rowsPerPiece_, height_ - piece.firstRow));
  piece.firstColumn = static_cast<int>(part * partWidth_);
  piece.columns = static_cast<int>(std::min(partWidth_, width_ - piece.firstColumn));
  piece.last = index + 1 == Count();
  return piece;
}

long long PictureCut::RowsDoneAfter(long long index) const {
  // The division drops a row whose parts are not all done: with 2 parts a row, index 2 gives 1.
  return std::min(height_, (index + 1) / partsPerRow_ * rowsPerPiece_);
}

std::unique_ptr<PictureEncoder> MakeEncoder(StreamFormat format, const PictureCut& cut,
                                            const NoDataStyle& noData,
                                            const PictureMetadata& metadata) {
  switch (format) {
    case StreamFormat::Png: return MakePngEncoder(cut, noData, metadata);
    case StreamFormat::Ppm: return MakePpmEncoder(cut, noData);
    case StreamFormat::Bmp: break;
  }
  return MakeBmpEncoder(cut, noData);
}
