#include "io/value_stream.h"

#include <array>
#include <utility>

#include "runtime/conversion.h"
#include "runtime/errors.h"

namespace {

// What separates values: blanks, tabs, CR and LF.
constexpr auto kSpace = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {' ', '\t', '\r', '\n'}) table[c] = true;
  return table;
}();

// As an object, not a function, so that the reader's search is made for it, inline.
constexpr auto IsSpace = [](char c) { return kSpace[static_cast<unsigned char>(c)]; };

}  // namespace

ValueStream::ValueStream(ReadChunk read)
    : read_(std::move(read)),
      bytes_(read_),
      separator_(LocaleDecimalSeparator()),
      quick_(separator_.size() == 1) {}

bool ValueStream::Next(double& value) {
  long long line;
  return Next(&value, &line, 1) == 1;
}

std::size_t ValueStream::Next(double* values, long long* lines, std::size_t most) {
  if (!pending_.empty()) throw Exception(std::exchange(pending_, std::string()));
  std::size_t n = 0;
  while (n < most) {
    // Up to the value, counting the lines on the way.
    const char* p = bytes_.Data();
    const char* end = p + bytes_.Size();
    const char* q = p;
    for (; q < end && IsSpace(*q); ++q) {
      if (*q == '\n') ++line_;
    }
    bytes_.Consume(static_cast<std::size_t>(q - p));
    if (q == end) {
      if (n > 0) return n;  // what is ready goes out before the next read
      if (!bytes_.More()) return 0;
      continue;
    }
    // The usual value is read in the pass that finds its end.
    if (quick_) {
      if (const char* after = QuickStrToFloat(q, end, separator_[0], IsSpace, values[n])) {
        bytes_.Consume(static_cast<std::size_t>(after - q));
        lines[n++] = line_;
        continue;
      }
    }
    // A value that ends inside the chunk is read where it lies; one that may go on in the
    // next read waits for it.
    const char* last = q;
    while (last < end && !IsSpace(*last)) ++last;
    std::string_view text;
    if (last < end) {
      text = std::string_view(q, static_cast<std::size_t>(last - q));
      bytes_.Consume(text.size());
    } else {
      if (n > 0) return n;
      const auto whole = bytes_.Until(IsSpace, kMaxValueBytes, carry_);
      if (!whole) {
        throw Exception("line " + std::to_string(line_) + ": a value longer than " +
                        std::to_string(kMaxValueBytes) + " bytes");
      }
      text = *whole;
    }
    if (!TryStrToFloat(text, separator_, values[n])) {
      std::string message = "line " + std::to_string(line_) + ": " + EConvertError(text).Message();
      if (n == 0) throw Exception(message);
      pending_ = std::move(message);
      return n;
    }
    lines[n++] = line_;
  }
  return n;
}
