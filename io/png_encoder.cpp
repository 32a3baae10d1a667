// PNG: RGB, 8 bits a channel, each row behind the Sub filter (the difference to the pixel on
// the left, small along a smooth field); RGBA where no-data pixels are to be transparent. One zlib
// stream runs through the file: the header starts it, each piece is deflated on its own and ends on
// a byte boundary (a sync flush; the last piece ends the stream), so that the pieces join, and the
// check of the whole is combined from the pieces' checks. zlib does the compressing and the checks;
// the chunks around them are a few bytes, written here, as are the metadata's text and
// resolution chunks between the header and the image data.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "io/encoder.h"
#include "runtime/errors.h"

namespace {

// Smooth rows filtered to small differences compress well at a middle level: files within
// a sixth of what Pillow's defaults give, at well under half of zlib's default time.
constexpr int kCompressionLevel = 5;
constexpr int kWindowBits = 15, kMemLevel = 9;
// What deflate holds with these settings (its window, hash chains and pending buffer), with
// room for its own state.
constexpr std::size_t kDeflateBytes =
    (std::size_t{1} << (kWindowBits + 2)) + (std::size_t{1} << (kMemLevel + 9)) + (8 << 10);
// Filtered bytes gathered before deflate takes them.
constexpr std::size_t kInputBytes = 32 << 10;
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
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), uInt(size + 4));
  PutBigEndian(out, static_cast<std::uint32_t>(crc));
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

// zlib's failures as a person reads them.
[[noreturn]] void Fail(int status, const z_stream& z) {
  const std::string reason = status == Z_MEM_ERROR ? "not enough memory"
                             : z.msg               ? z.msg
                                                   : zError(status);
  throw Exception("Cannot compress the PNG: " + reason);
}

// A piece's filtered rows, deflated as they come into the piece's chunk.
class PngPieceEncoder : public PieceEncoder, private PixelTarget {
 public:
  PngPieceEncoder(std::size_t room, const NoDataStyle& noData)
      : room_(room), alpha_(noData.alpha), noData_(noData.colour) {
    const int status = deflateInit2(&z_, kCompressionLevel, Z_DEFLATED, -kWindowBits, kMemLevel,
                                    Z_DEFAULT_STRATEGY);
    if (status != Z_OK) Fail(status, z_);
    input_.reset(new unsigned char[kInputBytes]);
  }
  ~PngPieceEncoder() override { deflateEnd(&z_); }
  PngPieceEncoder(const PngPieceEncoder&) = delete;
  PngPieceEncoder& operator=(const PngPieceEncoder&) = delete;

  EncodedPiece Encode(const PictureSource& source, const Piece& piece, char* out) override {
    const int status = deflateReset(&z_);
    if (status != Z_OK) Fail(status, z_);
    // The chunk's data after its length and type; they and the CRC are written at the end.
    z_.next_out = reinterpret_cast<Bytef*>(out + 8);
    z_.avail_out = static_cast<uInt>(room_ - kChunkBytes);
    filled_ = 0;
    result_ = EncodedPiece{};
    // A part of a row starts from the pixel on its left, which its first difference needs.
    firstColumn_ = piece.firstColumn;
    const int left = piece.firstColumn > 0 ? 1 : 0;
    source.Draw(*this, piece.firstRow, piece.rows, piece.firstColumn - left, piece.columns + left);
    Deflate(piece.last ? Z_FINISH : Z_SYNC_FLUSH);
    const std::size_t size = room_ - kChunkBytes - z_.avail_out;
    PutBigEndian(out, static_cast<std::uint32_t>(size));
    std::memcpy(out + 4, "IDAT", 4);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out + 4), uInt(size + 4));
    PutBigEndian(out + 8 + size, static_cast<std::uint32_t>(crc));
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
  // bytes of the pixel on its left (Sub: per byte, bytes a pixel apart).
  template <int kBytes>
  void Filter(int x, const TColor* colours, int count) {
    for (int i = 0; i < count; ++i) {
      const bool noData = colours[i] == kNoDataColour;
      const TColor c = !noData ? colours[i] : kBytes == 4 ? 0 : noData_;
      const unsigned char pixel[4] = {
          static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
          static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(noData ? 0 : 255)};
      if (x + i >= firstColumn_) {
        if (filled_ + kBytes + 1 > kInputBytes) Deflate(Z_NO_FLUSH);
        if (x + i == 0) {
          input_[filled_++] = 1;  // Sub
          std::fill(left_, left_ + kBytes, 0);
        }
        for (int k = 0; k < kBytes; ++k)
          input_[filled_++] = static_cast<unsigned char>(pixel[k] - left_[k]);
      }
      std::copy(pixel, pixel + kBytes, left_);
    }
  }

  // Hands the gathered bytes to deflate, with flush.
  void Deflate(int flush) {
    result_.check = adler32(result_.check, input_.get(), uInt(filled_));
    result_.rawSize += static_cast<long long>(filled_);
    z_.next_in = input_.get();
    z_.avail_in = uInt(filled_);
    const int status = deflate(&z_, flush);
    const int expected = flush == Z_FINISH ? Z_STREAM_END : Z_OK;
    // Room for the whole piece was given: deflate takes everything at once.
    if (status != expected) Fail(status, z_);
    if (z_.avail_in != 0) Fail(Z_BUF_ERROR, z_);
    filled_ = 0;
  }

  std::size_t room_;
  bool alpha_;
  TColor noData_;
  z_stream z_{};
  std::unique_ptr<unsigned char[]> input_;
  std::size_t filled_ = 0;
  int firstColumn_ = 0;
  unsigned char left_[4] = {0, 0, 0, 0};
  EncodedPiece result_;
};

class PngEncoder : public PictureEncoder {
 public:
  PngEncoder(const PictureCut& cut, const NoDataStyle& noData, const PictureMetadata& metadata)
      : cut_(cut), noData_(noData), metadata_(MetadataChunks(metadata)) {
    // A piece's filtered bytes: 3 a pixel (4 with alpha) and a filter byte a row. zlib's
    // bound holds with any settings; a sync flush adds a few bytes.
    const uLong raw = uLong((noData.alpha ? 4 : 3) * cut.MaxPixels() + cut.MaxRows());
    room_ = deflateBound(nullptr, raw) + 16 + kChunkBytes;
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
  std::size_t WorkerBytes() const override { return kDeflateBytes + kInputBytes; }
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
