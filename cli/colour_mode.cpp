// --colour: the colour of a value, or of each value on standard input as it comes (text or
// .npy), written as "#RRGGBB" lines, raw RGB bytes or an .npy of them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/modes.h"
#include "cli/standard_streams.h"
#include "colour/colour_table.h"
#include "colour/words.h"
#include "io/chunk_reader.h"
#include "io/input.h"
#include "io/npy_value_stream.h"
#include "io/value_stream.h"
#include "runtime/conversion.h"
#include "runtime/errors.h"

namespace {

using Format = ColourRequest::Format;

// Output is handed on in pieces of about this size where no read comes between.
constexpr std::size_t kFlushBytes = std::size_t{1} << 20;
// Values coloured at a time from an .npy.
constexpr std::size_t kBatch = 4096;

// Colours as --colour-format writes them, appended to out.
void AppendColours(std::string& out, Format format, const TColor* colours, std::size_t n) {
  if (format == Format::kHex) {
    const std::size_t start = out.size();
    out.resize(start + 8 * n);
    char* p = out.data() + start;
    for (std::size_t k = 0; k < n; ++k, p += 8) {
      PutHexColour(p, colours[k]);
      p[7] = '\n';
    }
    return;
  }
  const std::size_t start = out.size();
  out.resize(start + 3 * n);
  char* p = out.data() + start;
  for (std::size_t k = 0; k < n; ++k, p += 3) {
    const TColor colour = colours[k];  // 0x00BBGGRR
    p[0] = static_cast<char>(colour & 0xFF);
    p[1] = static_cast<char>(colour >> 8 & 0xFF);
    p[2] = static_cast<char>(colour >> 16 & 0xFF);
  }
}

// The colours of values against one range, as they come. The scale is made with the first
// value, which meets its errors, so that no values and an empty range are no error. Most
// values take their colour from a table of the scale's steps (or, for a range narrow against
// its ends, of finer buckets once enough values came to pay for it), the rest the exact way.
class Colourer {
 public:
  Colourer(double Min, double Max) : min_(Min), max_(Max) {}

  // Colours values into colours up to the first that fails; returns how many are coloured,
  // and where that is fewer than n, failure holds why the next failed.
  std::size_t Colour(const double* values, std::size_t n, TColor* colours, std::string& failure) {
    if (n == 0) return 0;
    if (!scale_) {
      if (!Finite(values[0], failure)) return 0;
      try {
        scale_.emplace(min_, max_);
      } catch (const Exception& e) {
        failure = e.Message();
        return 0;
      }
      Tabled(ColourTable::kSteps);
    }
    seen_ += n;
    if (!table_ && !triedFine_ && seen_ >= ColourTable::kFine.worthFrom) {
      triedFine_ = true;
      Tabled(ColourTable::kFine);
    }
    if (table_) {
      table_->Colours(values, static_cast<std::ptrdiff_t>(n), colours);
    } else {
      std::fill(colours, colours + n, ColourTable::kUnsure);
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (colours[k] != ColourTable::kUnsure) continue;
      const double value = values[k];
      if (!Finite(value, failure)) return k;
      if (scale_->TryColour(value, colours[k])) continue;
      try {
        colours[k] = scale_->Colour(value);
      } catch (const Exception& e) {
        failure = e.Message();
        return k;
      }
    }
    return n;
  }

 private:
  // Text never reads as these; an .npy may hold them, and the scale has no colour for them.
  static bool Finite(double value, std::string& failure) {
    if (std::isfinite(value)) return true;
    failure = std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
    failure += " is not a finite number";
    return false;
  }

  void Tabled(const ColourTable::Shape& shape) {
    table_.emplace(shape, *scale_, min_, max_);
    if (!table_->Built()) table_.reset();
  }

  double min_, max_;
  std::optional<FastColourScale> scale_;
  std::optional<ColourTable> table_;
  std::uint64_t seen_ = 0;
  bool triedFine_ = false;
};

// Standard input, its first read made already (to tell text from .npy) and given again first.
// What is coloured goes out before each further read, so that a value typed at a terminal is
// answered at once and a large input is written in large pieces.
class Source {
 public:
  Source(std::string& out, bool flushOnRead) : input_("-"), out_(out), flushOnRead_(flushOnRead) {
    head_.resize(ChunkReader::kChunkBytes);
    head_.resize(input_.Read(head_.data(), head_.size()));
    ended_ = head_.empty();  // a terminal is not asked again after its end
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // No text starts with 0x93 (no UTF-8 character does), the .npy magic string's first byte.
  bool IsNpy() const { return !head_.empty() && static_cast<unsigned char>(head_[0]) == 0x93; }
  void FlushOnRead(bool flush) { flushOnRead_ = flush; }

  const ReadChunk& Read() const { return read_; }

 private:
  std::size_t ReadMore(char* buffer, std::size_t size) {
    if (flushOnRead_ && !out_.empty()) {
      ToStandardOutput(out_);
      out_.clear();
    }
    if (given_ < head_.size()) {
      const std::size_t n = std::min(size, head_.size() - given_);
      std::memcpy(buffer, head_.data() + given_, n);
      given_ += n;
      return n;
    }
    return ended_ ? 0 : input_.Read(buffer, size);
  }

  Input input_;
  std::string& out_;
  bool flushOnRead_;
  std::string head_;
  std::size_t given_ = 0;
  bool ended_ = false;
  const ReadChunk read_ = [this](char* buffer, std::size_t size) { return ReadMore(buffer, size); };
};

// An .npy of the colours as bytes: the shape, then the colours in C order.
std::string NpyColoursHeader(std::vector<std::uint64_t> shape) {
  shape.push_back(3);
  return NpyHeader("|u1", shape);
}

// Text: a colour for each value as it comes; after a bad value, the colours before it are
// out (hex, rgb). An .npy cannot be headed before the values are counted: its colours are
// held (3 bytes a value) and written whole at the end, and nothing at all after a bad value.
void ColourText(Source& source, double Min, double Max, Format format, std::string& out) {
  const bool held = format == Format::kNpy;
  source.FlushOnRead(!held);
  ValueStream values(source.Read());
  Colourer colourer(Min, Max);
  std::vector<std::string> blocks(1);  // held colours, a block at a time: no copy as they grow
  std::uint64_t count = 0;
  std::string failure;
  double batch[kBatch];
  long long lines[kBatch];
  TColor colours[kBatch];
  try {
    for (std::size_t n; (n = values.Next(batch, lines, kBatch)) > 0;) {
      const std::size_t good = colourer.Colour(batch, n, colours, failure);
      if (held) {
        if (blocks.back().size() >= kFlushBytes) blocks.emplace_back();
        AppendColours(blocks.back(), format, colours, good);
        count += good;
      } else {
        AppendColours(out, format, colours, good);
      }
      if (good < n) throw Exception("line " + std::to_string(lines[good]) + ": " + failure);
    }
  } catch (...) {
    if (!held) ToStandardOutput(out);
    throw;
  }
  if (held) {
    ToStandardOutput(NpyColoursHeader({count}));
    for (const std::string& block : blocks) ToStandardOutput(block);
  } else {
    ToStandardOutput(out);
  }
}

// An .npy: its values coloured in batches, in C order, whatever the array's shape and order.
// After a bad value the colours before it are out, in every format: an .npy then holds fewer
// colours than its header says, which numpy refuses to load, so that it never passes for a
// whole one.
void ColourNpy(Source& source, double Min, double Max, Format format, std::string& out) {
  source.FlushOnRead(true);
  ChunkReader bytes(source.Read());
  NpyValueStream values(bytes, "colours need");
  if (format == Format::kNpy) out += NpyColoursHeader(values.Shape());
  Colourer colourer(Min, Max);
  double batch[kBatch];
  TColor colours[kBatch];
  std::string failure;
  try {
    std::uint64_t done = 0;
    for (std::size_t n; (n = values.Next(batch, kBatch)) > 0; done += n) {
      const std::size_t good = colourer.Colour(batch, n, colours, failure);
      AppendColours(out, format, colours, good);
      if (good < n) throw Exception("index " + values.IndexOf(done + good) + ": " + failure);
      if (out.size() >= kFlushBytes) {
        ToStandardOutput(out);
        out.clear();
      }
    }
  } catch (...) {
    ToStandardOutput(out);
    throw;
  }
  ToStandardOutput(out);
}

void ColourStream(double Min, double Max, Format format) {
  std::string out;
  Source source(out, true);
  if (source.IsNpy()) return ColourNpy(source, Min, Max, format, out);
  ColourText(source, Min, Max, format, out);
}

}  // namespace

void RunColour(const ColourRequest& request) {
  const double Min = StrToFloat(request.min);
  const double Max = StrToFloat(request.max);
  if (request.value == "-") return ColourStream(Min, Max, request.format);
  const double Value = StrToFloat(request.value);
  const TColor colour = ValueToColor(Min, Max, Value);
  std::string out = request.format == Format::kNpy ? NpyColoursHeader({}) : std::string();
  AppendColours(out, request.format, &colour, 1);
  ToStandardOutput(out);
}
