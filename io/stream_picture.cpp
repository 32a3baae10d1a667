#include "io/stream_picture.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "runtime/checked.h"
#include "runtime/conversion.h"
#include "runtime/errors.h"

namespace {

// Raw picture bytes per strip, about: large enough that compressing strips apart costs
// little, small enough that a few strips per thread stay far inside the memory bound.
constexpr long long kStripBytes = 1 << 20;
// Threads beyond this only cost memory: each holds a strip's buffers.
constexpr int kMaxThreads = 16;
// Strips done but not yet written, per thread: enough to keep every thread busy while the
// writer catches up, few enough to bound memory.
constexpr int kQueuedPerThread = 2;
// Smooth rows filtered to small differences compress well at a middle level: files within
// a sixth of what Pillow's defaults give, at well under half of zlib's default time.
constexpr int kCompressionLevel = 5;

void PutBigEndian(std::string& out, std::uint32_t v) {
  const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(bytes, 4);
}

void PutLittleEndian(std::string& out, std::uint32_t v, int size) {
  for (int i = 0; i < size; ++i) out += char(v >> 8 * i);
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

// Writes the colours of rows at their place in a strip's buffer.
class StripTarget : public PixelTarget {
 public:
  StripTarget(TColor* rows, long long width, int firstRow)
      : rows_(rows), width_(width), firstRow_(firstRow) {}
  void SetPixel(int x, int y, TColor colour) override { At(x, y)[0] = colour; }
  void SetPixels(int x, int y, const TColor* colours, int count) override {
    std::copy(colours, colours + count, At(x, y));
  }

 private:
  TColor* At(int x, int y) const { return rows_ + (y - firstRow_) * width_ + x; }
  TColor* rows_;
  long long width_;
  int firstRow_;
};

// The key below the picture: a gap, the colour bar from Min (left) to Max (right), a tick
// at each of the five stops and the stop's value under it. Drawn with a small font of its
// own, so that the file is the same on every machine whatever fonts it has.
constexpr int kGap = 4, kBarHeight = 16, kTickHeight = 4, kGlyphScale = 2;
constexpr int kGlyphWidth = 5, kGlyphHeight = 7, kAdvance = (kGlyphWidth + 1) * kGlyphScale;
constexpr int kLabelTop = kGap + kBarHeight + kTickHeight + 2;
constexpr int kLegendHeight = kLabelTop + kGlyphHeight * kGlyphScale + 4;
constexpr TColor kBackground = 0x00FFFFFF, kInk = 0x00000000;

// Rows of five bits, the leftmost pixel in the highest bit.
struct Glyph {
  char c;
  unsigned char rows[kGlyphHeight];
};
constexpr Glyph kGlyphs[] = {
    {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},
    {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {31, 2, 4, 2, 1, 17, 14}},
    {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},
    {'6', {6, 8, 16, 30, 17, 17, 14}},   {'7', {31, 1, 2, 4, 8, 8, 8}},
    {'8', {14, 17, 17, 14, 17, 17, 14}}, {'9', {14, 17, 17, 15, 1, 2, 12}},
    {'.', {0, 0, 0, 0, 0, 12, 12}},      {',', {0, 0, 0, 0, 12, 4, 8}},
    {'-', {0, 0, 0, 31, 0, 0, 0}},       {'+', {0, 4, 4, 31, 4, 4, 0}},
    {'e', {0, 0, 14, 17, 31, 16, 14}},
};

const Glyph* GlyphFor(char c) {
  for (const Glyph& g : kGlyphs)
    if (g.c == c) return &g;
  return nullptr;
}

struct Label {
  std::string text;
  long long left = 0;  // where its first glyph stands
  bool shown = false;
};

class Legend {
 public:
  Legend(double Min, double Max, long long width, const std::string& separator)
      : min_(Min), max_(Max), width_(width) {
    const ColourScale scale(Min, Max);
    // A separator the font lacks (one of another script) reads as a full stop.
    const std::string shownSeparator = separator == "," ? "," : ".";
    for (int i = 0; i < 5; ++i) {
      Label& label = labels_[i];
      label.text = FloatToStr(i < 4 ? scale.Limit(i) : Max, shownSeparator);
      label.left = std::clamp(StopX(i) - Size(label) / 2, 0LL, std::max(0LL, width - Size(label)));
    }
    // Where labels would overlap, the ends matter most, then the middle.
    for (int i : {0, 4, 2, 1, 3}) {
      Label& label = labels_[i];
      label.shown = label.left + Size(label) <= width;
      for (const Label& other : labels_) {
        if (&other != &label && other.shown && label.left < other.left + Size(other) + kAdvance &&
            other.left < label.left + Size(label) + kAdvance)
          label.shown = false;
      }
    }
  }

  // Row `row` of the legend (0 at its top), width pixels.
  void Row(int row, TColor* out) const {
    std::fill(out, out + width_, kBackground);
    if (row >= kGap && row < kGap + kBarHeight) {
      const FastColourScale scale(min_, max_);
      const Extended range = Extended{max_} - min_;
      const long long last = std::max(1LL, width_ - 1);
      for (long long x = 0; x < width_; ++x) {
        // The value at x, from Min at the left edge to Max at the right.
        const double value =
            Store(Divide(range * Extended(double(x)), Extended(double(last))) + min_);
        out[x] = scale.Colour(value);
      }
    } else if (row >= kGap + kBarHeight && row < kGap + kBarHeight + kTickHeight) {
      for (int i = 0; i < 5; ++i) out[StopX(i)] = kInk;
    } else if (row >= kLabelTop && row < kLabelTop + kGlyphHeight * kGlyphScale) {
      const int glyphRow = (row - kLabelTop) / kGlyphScale;
      for (const Label& label : labels_) {
        if (!label.shown) continue;
        long long x = label.left;
        for (char c : label.text) {
          const unsigned bits = GlyphFor(c)->rows[glyphRow];
          for (int b = 0; b < kGlyphWidth * kGlyphScale; ++b)
            if (bits >> (kGlyphWidth - 1 - b / kGlyphScale) & 1) out[x + b] = kInk;
          x += kAdvance;
        }
      }
    }
  }

 private:
  long long StopX(int i) const { return (width_ - 1) * i / 4; }
  static long long Size(const Label& label) {
    return static_cast<long long>(label.text.size()) * kAdvance;
  }
  double min_, max_;
  long long width_;
  Label labels_[5];
};

// What the picture looks like as a file: its header, each strip's bytes, its end.
struct Layout {
  StreamFormat format;
  long long width, height;  // the whole picture, legend included
  long long fieldHeight;
  int rowsPerStrip;
  long long strips;
  const Legend* legend;
};

// A worker's buffers, kept from strip to strip.
struct Scratch {
  std::vector<TColor> colours;
  std::string raw;
};

// A strip as the file holds it, with what the end of a PNG needs of it.
struct EncodedStrip {
  std::string bytes;
  uLong adler = 1;
  long long rawSize = 0;
  std::exception_ptr error;
};

std::string Header(const Layout& layout) {
  std::string out;
  switch (layout.format) {
    case StreamFormat::Png: {
      out.append("\x89PNG\r\n\x1a\n", 8);
      std::string ihdr;
      PutBigEndian(ihdr, std::uint32_t(layout.width));
      PutBigEndian(ihdr, std::uint32_t(layout.height));
      ihdr += '\x08';        // 8 bits a channel
      ihdr += '\x02';        // RGB
      ihdr.append(3, '\0');  // deflate, adaptive filtering, no interlace
      PutChunk(out, "IHDR", ihdr.data(), ihdr.size());
      // The zlib stream's header; the strips follow as its deflate blocks.
      PutChunk(out, "IDAT", "\x78\x01", 2);
      break;
    }
    case StreamFormat::Ppm:
      out = "P6\n" + std::to_string(layout.width) + " " + std::to_string(layout.height) + "\n255\n";
      break;
    case StreamFormat::Bmp: {
      const long long stride = (layout.width * 3 + 3) / 4 * 4;
      const long long size = 54 + stride * layout.height;
      out = "BM";
      PutLittleEndian(out, std::uint32_t(size), 4);
      PutLittleEndian(out, 0, 4);
      PutLittleEndian(out, 54, 4);  // where the pixels start
      PutLittleEndian(out, 40, 4);  // BITMAPINFOHEADER
      PutLittleEndian(out, std::uint32_t(layout.width), 4);
      // A negative height: rows top to bottom, as they are made.
      PutLittleEndian(out, std::uint32_t(-std::int32_t(layout.height)), 4);
      PutLittleEndian(out, 1, 2);   // planes
      PutLittleEndian(out, 24, 2);  // bits a pixel
      PutLittleEndian(out, 0, 4);   // no compression
      PutLittleEndian(out, std::uint32_t(stride * layout.height), 4);
      PutLittleEndian(out, 3780, 4);  // 96 pixels an inch, in pixels a metre
      PutLittleEndian(out, 3780, 4);
      PutLittleEndian(out, 0, 4);
      PutLittleEndian(out, 0, 4);
      break;
    }
  }
  return out;
}

std::string Trailer(const Layout& layout, uLong adler) {
  std::string out;
  if (layout.format == StreamFormat::Png) {
    std::string check;
    PutBigEndian(check, static_cast<std::uint32_t>(adler));
    PutChunk(out, "IDAT", check.data(), check.size());
    PutChunk(out, "IEND", nullptr, 0);
  }
  return out;
}

// The strip's rows as the format stores them: PNG rows each behind a filter byte (Sub: the
// difference to the pixel on the left, small along a smooth field), PPM as RGB, BMP as BGR
// padded to whole words.
void Raw(const Layout& layout, const TColor* colours, int rows, std::string& raw) {
  const long long w = layout.width;
  const long long stride = layout.format == StreamFormat::Png   ? 1 + 3 * w
                           : layout.format == StreamFormat::Bmp ? (3 * w + 3) / 4 * 4
                                                                : 3 * w;
  raw.assign(std::size_t(stride * rows), '\0');
  for (int r = 0; r < rows; ++r) {
    const TColor* row = colours + r * w;
    auto* out = reinterpret_cast<unsigned char*>(raw.data() + r * stride);
    if (layout.format == StreamFormat::Png) {
      *out++ = 1;  // Sub
      unsigned char left[3] = {0, 0, 0};
      for (long long x = 0; x < w; ++x) {
        const unsigned char rgb[3] = {static_cast<unsigned char>(row[x]),
                                      static_cast<unsigned char>(row[x] >> 8),
                                      static_cast<unsigned char>(row[x] >> 16)};
        for (int k = 0; k < 3; ++k) {
          *out++ = static_cast<unsigned char>(rgb[k] - left[k]);
          left[k] = rgb[k];
        }
      }
    } else if (layout.format == StreamFormat::Ppm) {
      for (long long x = 0; x < w; ++x) {
        *out++ = static_cast<unsigned char>(row[x]);
        *out++ = static_cast<unsigned char>(row[x] >> 8);
        *out++ = static_cast<unsigned char>(row[x] >> 16);
      }
    } else {
      for (long long x = 0; x < w; ++x) {
        *out++ = static_cast<unsigned char>(row[x] >> 16);
        *out++ = static_cast<unsigned char>(row[x] >> 8);
        *out++ = static_cast<unsigned char>(row[x]);
      }
    }
  }
}

// Deflates a strip's filtered rows on their own, ending on a byte boundary so that the
// strips' outputs join into one stream (the last one ends it).
std::string Deflated(const std::string& raw, bool last) {
  z_stream z{};
  if (deflateInit2(&z, kCompressionLevel, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();
  std::string out(deflateBound(&z, uLong(raw.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = uInt(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  const std::size_t size = out.size() - z.avail_out;
  deflateEnd(&z);
  if (status != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) throw std::bad_alloc();
  out.resize(size);
  std::string chunk;
  chunk.reserve(size + 12);
  PutChunk(chunk, "IDAT", out.data(), out.size());
  return chunk;
}

void Encode(const FieldLayout& field, double Min, double Max, const Layout& layout, long long index,
            Scratch& scratch, EncodedStrip& strip) {
  try {
    const int firstRow = static_cast<int>(index * layout.rowsPerStrip);
    const int rows =
        static_cast<int>(std::min<long long>(layout.rowsPerStrip, layout.height - firstRow));
    scratch.colours.resize(std::size_t(layout.width) * rows);
    StripTarget target(scratch.colours.data(), layout.width, firstRow);
    const int fieldRows =
        static_cast<int>(std::clamp<long long>(layout.fieldHeight - firstRow, 0, rows));
    if (fieldRows > 0) RenderField(field, Min, Max, target, firstRow, fieldRows);
    for (int r = fieldRows; r < rows; ++r) {
      layout.legend->Row(static_cast<int>(firstRow + r - layout.fieldHeight),
                         scratch.colours.data() + r * layout.width);
    }
    Raw(layout, scratch.colours.data(), rows, scratch.raw);
    if (layout.format == StreamFormat::Png) {
      strip.adler =
          adler32(1, reinterpret_cast<const Bytef*>(scratch.raw.data()), uInt(scratch.raw.size()));
      strip.rawSize = static_cast<long long>(scratch.raw.size());
      strip.bytes = Deflated(scratch.raw, index + 1 == layout.strips);
    } else {
      strip.bytes.swap(scratch.raw);
    }
  } catch (...) {
    strip.error = std::current_exception();
  }
}

}  // namespace

int LegendHeight() { return kLegendHeight; }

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

void StreamPicture(const FieldLayout& field, double Min, double Max, StreamFormat format,
                   const ByteSink& sink, const StreamOptions& options) {
  std::optional<Legend> legend;
  Layout layout{format, field.Width(), field.Height(), field.Height(), 1, 0, nullptr};
  if (options.legend) layout.height += kLegendHeight;
  if (layout.width > kMaxStreamWidth || layout.height > kMaxStreamSide) {
    throw Exception("the picture would be " + std::to_string(layout.width) + " x " +
                    std::to_string(layout.height) + " pixels; at most " +
                    std::to_string(kMaxStreamWidth) + " wide and " +
                    std::to_string(kMaxStreamSide) + " high can be made");
  }
  if (format == StreamFormat::Bmp &&
      (layout.width * 3 + 3) / 4 * 4 * layout.height + 54 > 0xFFFFFFFFLL) {
    throw Exception("a BMP file holds at most 4 GiB; this picture needs more (use PNG)");
  }
  if (options.legend) {
    legend.emplace(Min, Max, layout.width, options.decimalSeparator);
    layout.legend = &*legend;
  }
  layout.rowsPerStrip =
      static_cast<int>(std::clamp<long long>(kStripBytes / (3 * layout.width), 1, layout.height));
  layout.strips = (layout.height + layout.rowsPerStrip - 1) / layout.rowsPerStrip;

  const std::string header = Header(layout);
  sink(header.data(), header.size());
  uLong adler = 1;
  long long rowsDone = 0;
  const auto writeStrip = [&](long long index, EncodedStrip& strip) {
    if (strip.error) std::rethrow_exception(strip.error);
    sink(strip.bytes.data(), strip.bytes.size());
    adler = adler32_combine(adler, strip.adler, strip.rawSize);
    rowsDone = std::min(layout.height, (index + 1) * layout.rowsPerStrip);
    if (options.progress) options.progress(rowsDone, layout.height);
  };

  const int threads = static_cast<int>(
      std::clamp<long long>(options.threads, 1, std::min<long long>(kMaxThreads, layout.strips)));
  if (threads == 1) {
    Scratch scratch;
    for (long long i = 0; i < layout.strips; ++i) {
      EncodedStrip strip;
      Encode(field, Min, Max, layout, i, scratch, strip);
      writeStrip(i, strip);
    }
  } else {
    // Workers take strips in order, at most a few ahead of the writer; the writer (this
    // thread) writes them in order. The first failing strip is the first error in pixel
    // order: every strip before it was written whole.
    const long long window = static_cast<long long>(threads) * kQueuedPerThread;
    std::vector<std::optional<EncodedStrip>> slots(static_cast<std::size_t>(window));
    std::mutex mutex;
    std::condition_variable changed;
    long long next = 0, written = 0;
    bool stop = false;
    const auto work = [&] {
      Scratch scratch;
      for (;;) {
        long long index;
        {
          std::unique_lock lock(mutex);
          changed.wait(lock,
                       [&] { return stop || next >= layout.strips || next < written + window; });
          if (stop || next >= layout.strips) return;
          index = next++;
        }
        EncodedStrip strip;
        Encode(field, Min, Max, layout, index, scratch, strip);
        {
          std::lock_guard lock(mutex);
          slots[std::size_t(index % window)] = std::move(strip);
        }
        changed.notify_all();
      }
    };
    std::vector<std::thread> pool;
    pool.reserve(std::size_t(threads));
    const auto finish = [&] {
      {
        std::lock_guard lock(mutex);
        stop = true;
      }
      changed.notify_all();
      for (std::thread& t : pool) t.join();
    };
    try {
      for (int t = 0; t < threads; ++t) pool.emplace_back(work);
      for (; written < layout.strips;) {
        EncodedStrip strip;
        {
          std::unique_lock lock(mutex);
          auto& slot = slots[std::size_t(written % window)];
          changed.wait(lock, [&] { return slot.has_value(); });
          strip = std::move(*slot);
          slot.reset();
        }
        writeStrip(written, strip);
        {
          std::lock_guard lock(mutex);
          ++written;
        }
        changed.notify_all();
      }
    } catch (...) {
      finish();
      throw;
    }
    finish();
  }
  const std::string trailer = Trailer(layout, adler);
  sink(trailer.data(), trailer.size());
}
