// PPM and BMP: the pixels as they are, three bytes each, after a header. PPM rows are RGB;
// BMP rows are BGR, padded to whole 4-byte words, and stored top row first (a negative
// height), as they are made. Each pixel's bytes go straight to their place in the piece.
// Neither format has transparency: no-data pixels take the style's colour.
#include <algorithm>
#include <cstring>

#include "io/encoder.h"

namespace {

void PutLittleEndian(std::string& out, std::uint32_t v, int size) {
  for (int i = 0; i < size; ++i) out += char(v >> 8 * i);
}

class RawPieceEncoder : public PieceEncoder, private PixelTarget {
 public:
  RawPieceEncoder(long long width, bool bgr, TColor noData)
      : width_(width), bgr_(bgr), noData_(noData) {}

  EncodedPiece Encode(const PictureSource& source, const Piece& piece, char* out) override {
    // A piece that ends its rows ends each with the row's padding (BMP).
    const bool rowEnds = piece.firstColumn + piece.columns == width_;
    const std::size_t padding = bgr_ && rowEnds ? std::size_t(-3 * width_ & 3) : 0;
    out_ = reinterpret_cast<unsigned char*>(out);
    rowBytes_ = 3 * std::size_t(piece.columns) + padding;
    firstRow_ = piece.firstRow;
    firstColumn_ = piece.firstColumn;
    for (int r = 0; r < piece.rows && padding > 0; ++r)
      std::memset(out + (r + 1) * rowBytes_ - padding, 0, padding);
    source.Draw(*this, piece.firstRow, piece.rows, piece.firstColumn, piece.columns);
    EncodedPiece result;
    result.size = rowBytes_ * std::size_t(piece.rows);
    return result;
  }

 private:
  void SetPixel(int x, int y, TColor colour) override { SetPixels(x, y, &colour, 1); }
  void SetPixels(int x, int y, const TColor* colours, int count) override {
    unsigned char* at =
        out_ + std::size_t(y - firstRow_) * rowBytes_ + 3 * std::size_t(x - firstColumn_);
    const int first = bgr_ ? 16 : 0, last = bgr_ ? 0 : 16;
    for (int i = 0; i < count; ++i) {
      const TColor c = colours[i] == kNoDataColour ? noData_ : colours[i];
      *at++ = static_cast<unsigned char>(c >> first);
      *at++ = static_cast<unsigned char>(c >> 8);
      *at++ = static_cast<unsigned char>(c >> last);
    }
  }

  long long width_;
  bool bgr_;
  TColor noData_;
  unsigned char* out_ = nullptr;
  std::size_t rowBytes_ = 0;
  int firstRow_ = 0, firstColumn_ = 0;
};

class RawEncoder : public PictureEncoder {
 public:
  RawEncoder(const PictureCut& cut, bool bmp, TColor noData)
      : cut_(cut), bmp_(bmp), noData_(noData) {}
  std::string Header() const override {
    const long long width = cut_.Width(), height = cut_.Height();
    if (!bmp_) return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    const long long stride = (width * 3 + 3) / 4 * 4;
    std::string out = "BM";
    PutLittleEndian(out, std::uint32_t(54 + stride * height), 4);
    PutLittleEndian(out, 0, 4);
    PutLittleEndian(out, 54, 4);  // where the pixels start
    PutLittleEndian(out, 40, 4);  // BITMAPINFOHEADER
    PutLittleEndian(out, std::uint32_t(width), 4);
    // A negative height: rows top to bottom, as they are made.
    PutLittleEndian(out, std::uint32_t(-std::int32_t(height)), 4);
    PutLittleEndian(out, 1, 2);   // planes
    PutLittleEndian(out, 24, 2);  // bits a pixel
    PutLittleEndian(out, 0, 4);   // no compression
    PutLittleEndian(out, std::uint32_t(stride * height), 4);
    PutLittleEndian(out, 3780, 4);  // 96 pixels an inch, in pixels a metre
    PutLittleEndian(out, 3780, 4);
    PutLittleEndian(out, 0, 4);
    PutLittleEndian(out, 0, 4);
    return out;
  }
  std::unique_ptr<PieceEncoder> NewPieceEncoder() const override {
    return std::make_unique<RawPieceEncoder>(cut_.Width(), bmp_, noData_);
  }
  std::size_t MaxPieceBytes() const override {
    return std::size_t(3 * cut_.MaxPixels() + (bmp_ ? 3 * cut_.MaxRows() : 0));
  }
  std::size_t WorkerBytes() const override { return 0; }

 private:
  PictureCut cut_;
  bool bmp_;
  TColor noData_;
};

}  // namespace

std::unique_ptr<PictureEncoder> MakePpmEncoder(const PictureCut& cut, const NoDataStyle& noData) {
  return std::make_unique<RawEncoder>(cut, false, noData.colour);
}

std::unique_ptr<PictureEncoder> MakeBmpEncoder(const PictureCut& cut, const NoDataStyle& noData) {
  return std::make_unique<RawEncoder>(cut, true, noData.colour);
}
