// PNG: RGB, 8 bits a channel, each row behind the Sub filter (the difference to the pixel on
// the left, small along a smooth field); RGBA where no-data pixels are to be transparent. One zlib
// stream runs through the file: the header starts it, each piece is deflated on its own and ends on
// a byte boundary (an empty stored block after a non-final last block, as a sync flush ends; the
// last piece ends the stream), so that the pieces join, and the check of the whole is combined
// from the pieces' checks. libdeflate compresses each piece's filtered rows, in parts, and makes
// the checks, io/deflate_join.h turns its output into a piece of the one stream, and zlib
// combines the checks; the chunks around them are a few bytes, written here, as are the metadata's
// text and resolution chunks between the header and the image data.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "io/deflate_join.h"
#include "io/encoder.h"
#include "runtime/errors.h"

namespace {

// Smooth rows filtered to small differences compress well at a middle level: files within
// a sixth of what Pillow's defaults give, in half the time zlib's level 5 takes for as much
// (bench/deflate_levels.cpp measures the levels).
constexpr int kCompressionLevel = 5;
// What libdeflate's compressor allocates at this level (its window's hash chains and its
// block's symbols: 668,295 bytes with libdeflate 1.14), with room to spare.
constexpr std::size_t kCompressorBytes = 704 << 10;
// libdeflate takes a piece's filtered bytes in parts of about this many, each compressed
// whole and joined: files 0.2% larger than whole pieces give, and a worker holds a part, not
// its piece (the budget then leaves room for more workers).
constexpr std::size_t kPartBytes = 256 << 10;
// A chunk's length, type and CRC around its data.
constexpr std::size_t kChunkBytes = 12;

void PutBigEndian(char* out, std::uint32_t v) {
  out[0] = char(v >> 24);
  out[1] = char(v >> 16);
  out[2] = char(v >> 8);
  out[3] = char(v);
}

void PutBigEndian(std::string& out, std::uint32_t v) {
  char bytes[4];
  PutBigEndian(bytes, v);
  out.append(bytes, 4);
}

// One PNG chunk: length, type, data, CRC of type and data.
void PutChunk(std::string& out, const char* type, const char* data, std::size_t size) {
  PutBigEndian(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(data, size);
  PutBigEndian(out, libdeflate_crc32(0, out.data() + start, size + 4));
}

// value as tEXt's Latin-1 bytes into out, where each of its characters is one tEXt allows
// (printable Latin-1, line feed); false where it needs iTXt's UTF-8. Throws for a value
// that is not UTF-8.
bool Latin1(const std::string& value, std::string& out) {
  out.clear();
  bool latin1 = true;
  for (std::size_t i = 0; i < value.size();) {
    const auto byte = static_cast<unsigned char>(value[i]);
    const int length = byte < 0x80                   ? 1
                       : byte >= 0xC2 && byte < 0xE0 ? 2
                       : byte >= 0xE0 && byte < 0xF0 ? 3
                       : byte >= 0xF0 && byte < 0xF5 ? 4
                                                     : 0;
    if (length == 0 || i + std::size_t(length) > value.size())
      throw Exception("the picture's text '" + value + "' is not UTF-8");
    char32_t c = length == 1 ? byte : byte & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(value[i + std::size_t(k)]);
      if ((next & 0xC0) != 0x80) throw Exception("the picture's text '" + value + "' is not UTF-8");
      c = c << 6 | (next & 0x3F);
    }
    if ((length == 3 && (c < 0x800 || (c >= 0xD800 && c < 0xE000))) ||
        (length == 4 && (c < 0x10000 || c > 0x10FFFF)))
      throw Exception("the picture's text '" + value + "' is not UTF-8");
    if ((c >= 0x20 && c < 0x7F) || c == '\n' || (c >= 0xA1 && c <= 0xFF)) {
      out += static_cast<char>(c);
    } else {
      latin1 = false;
    }
    i += std::size_t(length);
  }
  return latin1;
}

// The chunks metadata makes, in the order they go between IHDR and the image data: pHYs,
// then a text chunk for each text.
std::string MetadataChunks(const PictureMetadata& metadata) {
  std::string out;
  if (metadata.dpi != 0) {
    if (metadata.dpi < 0 || metadata.dpi > kMaxDpi)
      throw Exception("a resolution of " + std::to_string(metadata.dpi) +
                      " dpi cannot be recorded: at most " + std::to_string(kMaxDpi));
    std::string phys;
    const auto perMetre = static_cast<std::uint32_t>(PixelsPerMetre(metadata.dpi));
    PutBigEndian(phys, perMetre);
    PutBigEndian(phys, perMetre);
    phys += '\x01';  // the unit is the metre
    PutChunk(out, "pHYs", phys.data(), phys.size());
  }
  for (const auto& [keyword, value] : metadata.text) {
    const bool printable =
        std::all_of(keyword.begin(), keyword.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (keyword.empty() || keyword.size() > 79 || !printable || keyword.front() == ' ' ||
        keyword.back() == ' ')
      throw Exception("'" + keyword + "' cannot name a PNG text");
    std::string latin1;
    std::string data = keyword;
    data += '\0';
    if (Latin1(value, latin1)) {
      data += latin1;
      PutChunk(out, "tEXt", data.data(), data.size());
    } else {
      // Not compressed, no language, no translated keyword: the UTF-8 text.
      data.append("\0\0\0\0", 4);
      data += value;
      PutChunk(out, "iTXt", data.data(), data.size());
    }
  }
  return out;
}

// A piece's filtered rows, gathered a part at a time, each part compressed whole into the
// piece's chunk.
class PngPieceEncoder : public PieceEncoder, private PixelTarget {
 public:
  PngPieceEncoder(std::size_t room, const NoDataStyle& noData)
      : room_(room), alpha_(noData.alpha), noData_(noData.colour) {
    compressor_ = libdeflate_alloc_compressor(kCompressionLevel);
    if (!compressor_) throw Exception("Cannot compress the PNG: not enough memory");
    try {
      input_.reset(new unsigned char[kPartBytes]);
      joiner_ = std::make_unique<DeflateJoiner>();
    } catch (...) {
      libdeflate_free_compressor(compressor_);
      throw;
    }
  }
  ~PngPieceEncoder() override { libdeflate_free_compressor(compressor_); }
  PngPieceEncoder(const PngPieceEncoder&) = delete;
  PngPieceEncoder& operator=(const PngPieceEncoder&) = delete;

  EncodedPiece Encode(const PictureSource& source, const Piece& piece, char* out) override {
    filled_ = 0;
    result_ = EncodedPiece{};
    // The chunk's data after its length and type; they and the CRC are written at the end.
    data_ = reinterpret_cast<unsigned char*>(out + 8);
    size_ = 0;
    // A part of a row starts from the pixel on its left, which its first difference needs.
    firstColumn_ = piece.firstColumn;
    const int left = piece.firstColumn > 0 ? 1 : 0;
    source.Draw(*this, piece.firstRow, piece.rows, piece.firstColumn - left, piece.columns + left);
    // The last part holds a pixel at least: a part is compressed only when the next pixel
    // does not fit.
    Compress(piece.last);
    const std::size_t size = size_;
    PutBigEndian(out, static_cast<std::uint32_t>(size));
    std::memcpy(out + 4, "IDAT", 4);
    PutBigEndian(out + 8 + size, libdeflate_crc32(0, out + 4, size + 4));
    result_.size = size + kChunkBytes;
    return result_;
  }

 private:
  void SetPixel(int x, int y, TColor colour) override { SetPixels(x, y, &colour, 1); }
  void SetPixels(int x, int, const TColor* colours, int count) override {
    if (alpha_) {
      Filter<4>(x, colours, count);
    } else {
      Filter<3>(x, colours, count);
    }
  }

  // Each pixel's bytes (RGB, or RGBA: no-data transparent black, the rest opaque), less the
  // bytes of the pixel on its left (Sub: per byte, bytes a pixel apart). A part is compressed
  // once the next pixel, with a row's filter byte, would not fit it.
  template <int kBytes>
  void Filter(int x, const TColor* colours, int count) {
    int i = 0;
    // Pixels left of the piece only give its first pixel the one on its left.
    if (x < firstColumn_) {
      i = std::min(count, firstColumn_ - x);
      Put<kBytes>(colours + i - 1, 1, nullptr);
    }
    unsigned char* const start = input_.get();
    unsigned char* at = start + filled_;
    while (i < count) {
      if (std::size_t(at - start) + kBytes + 1 > kPartBytes) {
        filled_ = std::size_t(at - start);
        Compress(false);
        at = start;
      }
      int n;
      if (x + i == 0) {
        *at++ = 1;  // Sub, before the row's first pixel
        std::fill(left_, left_ + kBytes, 0);
        n = 1;
      } else {
        // Every pixel the part still has room for, as the test above would find one by one.
        const std::size_t fit = (kPartBytes - 1 - std::size_t(at - start)) / kBytes;
        n = static_cast<int>(std::min(fit, std::size_t(count - i)));
      }
      at = Put<kBytes>(colours + i, n, at);
      i += n;
    }
    filled_ = std::size_t(at - start);
  }

  // The filtered bytes of count pixels into out (none where out is null), each less the one
  // on its left; returns where they end.
  template <int kBytes>
  unsigned char* Put(const TColor* colours, int count, unsigned char* out) {
    const TColor noDataAs = kBytes == 4 ? 0 : noData_;
    unsigned char l0 = left_[0], l1 = left_[1], l2 = left_[2], l3 = left_[3];
    for (int i = 0; i < count; ++i) {
      const bool noData = colours[i] == kNoDataColour;
      const TColor c = noData ? noDataAs : colours[i];
      const auto r = static_cast<unsigned char>(c), g = static_cast<unsigned char>(c >> 8),
                 b = static_cast<unsigned char>(c >> 16);
      const auto a = static_cast<unsigned char>(noData ? 0 : 255);
      if (out) {
        out[0] = static_cast<unsigned char>(r - l0);
        out[1] = static_cast<unsigned char>(g - l1);
        out[2] = static_cast<unsigned char>(b - l2);
        if constexpr (kBytes == 4) out[3] = static_cast<unsigned char>(a - l3);
        out += kBytes;
      }
      l0 = r;
      l1 = g;
      l2 = b;
      l3 = a;
    }
    left_[0] = l0;
    left_[1] = l1;
    left_[2] = l2;
    left_[3] = l3;
    return out;
  }

  // The part gathered so far, compressed after what the piece holds; final where the part ends
  // the picture, else made joinable.
  void Compress(bool final) {
    result_.check = libdeflate_adler32(result_.check, input_.get(), filled_);
    result_.rawSize += static_cast<long long>(filled_);
    const std::size_t room = room_ - kChunkBytes - size_;
    std::size_t size =
        libdeflate_deflate_compress(compressor_, input_.get(), filled_, data_ + size_, room);
    // Room for the bound was given: nothing else stops it.
    if (size == 0) throw Exception("Cannot compress the PNG: its bytes did not fit their bound");
    if (!final) size = joiner_->JoinableEnd(data_ + size_, size, room);
    size_ += size;
    filled_ = 0;
  }

  std::size_t room_;
  bool alpha_;
  TColor noData_;
  libdeflate_compressor* compressor_ = nullptr;
  std::unique_ptr<DeflateJoiner> joiner_;
  std::unique_ptr<unsigned char[]> input_;  // a part's filtered bytes
  std::size_t filled_ = 0;
  unsigned char* data_ = nullptr;  // the piece's compressed bytes, size_ of them so far
  std::size_t size_ = 0;
  EncodedPiece result_;
  int firstColumn_ = 0;
  unsigned char left_[4] = {0, 0, 0, 0};
};

class PngEncoder : public PictureEncoder {
 public:
  PngEncoder(const PictureCut& cut, const NoDataStyle& noData, const PictureMetadata& metadata)
      : cut_(cut), noData_(noData), metadata_(MetadataChunks(metadata)) {
    // A piece's filtered bytes: 3 a pixel (4 with alpha) and a filter byte a row; a part
    // is compressed once the next pixel would not fit (more than kPartBytes - 5 in each but the
    // last). libdeflate's bound holds for any of its compressors; the join adds a few bytes.
    const auto raw = std::size_t((noData.alpha ? 4 : 3) * cut.MaxPixels() + cut.MaxRows());
    const std::size_t parts = raw / (kPartBytes - 5) + 1;
    room_ =
        parts * (libdeflate_deflate_compress_bound(nullptr, kPartBytes) + kJoinBytes) + kChunkBytes;
  }
  std::string Header() const override {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    PutBigEndian(ihdr, std::uint32_t(cut_.Width()));
    PutBigEndian(ihdr, std::uint32_t(cut_.Height()));
    ihdr += '\x08';                           // 8 bits a channel
    ihdr += noData_.alpha ? '\x06' : '\x02';  // RGBA, RGB
    ihdr.append(3, '\0');                     // deflate, adaptive filtering, no interlace
    PutChunk(out, "IHDR", ihdr.data(), ihdr.size());
    out += metadata_;
    // The zlib stream's header; the pieces follow as its deflate blocks.
    PutChunk(out, "IDAT", "\x78\x01", 2);
    return out;
  }
  std::unique_ptr<PieceEncoder> NewPieceEncoder() const override {
    return std::make_unique<PngPieceEncoder>(room_, noData_);
  }
  std::size_t MaxPieceBytes() const override { return room_; }
  // The compressor, the piece's filtered bytes and the joiner's tables.
  std::size_t WorkerBytes() const override {
    return kCompressorBytes + kPartBytes + kDeflateJoinerBytes;
  }
  void Written(const EncodedPiece& piece) override {
    adler_ = adler32_combine(adler_, piece.check, piece.rawSize);
  }
  std::string Trailer() const override {
    std::string out, check;
    PutBigEndian(check, static_cast<std::uint32_t>(adler_));
    PutChunk(out, "IDAT", check.data(), check.size());
    PutChunk(out, "IEND", nullptr, 0);
    return out;
  }

 private:
  PictureCut cut_;
  NoDataStyle noData_;
  std::string metadata_;  // its chunks, made once
  std::size_t room_;
  uLong adler_ = 1;
};

}  // namespace

std::unique_ptr<PictureEncoder> MakePngEncoder(const PictureCut& cut, const NoDataStyle& noData,
                                               const PictureMetadata& metadata) {
  return std::make_unique<PngEncoder>(cut, noData, metadata);
}
