#include "cli/stream_picture.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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
// Fast compression that still keeps heat maps small: smooth rows filtered to small
// differences compress well at a low level.
constexpr int kCompressionLevel = 3;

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

// What the picture looks like as a file: its header, each strip's bytes, its end.
struct Layout {
  StreamFormat format;
  long long width, height;
  int rowsPerStrip;
  long long strips;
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
      ihdr += '\x08';  // 8 bits a channel
      ihdr += '\x02';  // RGB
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

void Encode(const FieldLayout& field, double Min, double Max, const Layout& layout,
            long long index, Scratch& scratch, EncodedStrip& strip) {
  try {
    const int firstRow = static_cast<int>(index * layout.rowsPerStrip);
    const int rows =
        static_cast<int>(std::min<long long>(layout.rowsPerStrip, layout.height - firstRow));
    scratch.colours.resize(std::size_t(layout.width) * rows);
    StripTarget target(scratch.colours.data(), layout.width, firstRow);
    RenderField(field, Min, Max, target, firstRow, rows);
    Raw(layout, scratch.colours.data(), rows, scratch.raw);
    if (layout.format == StreamFormat::Png) {
      strip.adler = adler32(1, reinterpret_cast<const Bytef*>(scratch.raw.data()),
                            uInt(scratch.raw.size()));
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
  Layout layout{format, field.Width(), field.Height(), 1, 0};
  if (layout.width > kMaxStreamWidth || layout.height > kMaxStreamSide) {
    throw Exception("the picture would be " + std::to_string(layout.width) + " x " +
                    std::to_string(layout.height) + " pixels; at most " +
                    std::to_string(kMaxStreamWidth) + " wide and " +
                    std::to_string(kMaxStreamSide) + " high can be made");
  }
  if (format == StreamFormat::Bmp && (layout.width * 3 + 3) / 4 * 4 * layout.height + 54 >
                                         0xFFFFFFFFLL) {
    throw Exception("a BMP file holds at most 4 GiB; this picture needs more (use PNG)");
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

  const int threads =
      static_cast<int>(std::clamp<long long>(options.threads, 1, std::min<long long>(kMaxThreads, layout.strips)));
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
          changed.wait(lock, [&] { return stop || next >= layout.strips || next < written + window; });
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
