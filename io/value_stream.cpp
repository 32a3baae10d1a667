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
    : read_(std::move(read)), bytes_(read_), separator_(LocaleDecimalSeparator()) {}

bool ValueStream::Next(double& value) {
  // Up to the value, counting the lines on the way.
  for (;;) {
    const char* p = bytes_.Data();
    const char* end = p + bytes_.Size();
    const char* q = p;
    for (; q < end && IsSpace(*q); ++q) {
      if (*q == '\n') ++line_;
    }
    bytes_.Consume(static_cast<std::size_t>(q - p));
    if (q < end) break;
    if (!bytes_.More()) return false;
  }
  const auto text = bytes_.Until(IsSpace, kMaxValueBytes, carry_);
  if (!text) {
    throw Exception("line " + std::to_string(line_) + ": a value longer than " +
                    std::to_string(kMaxValueBytes) + " bytes");
  }
  if (!TryStrToFloat(*text, separator_, value)) {
    throw Exception("line " + std::to_string(line_) + ": " + EConvertError(*text).Message());
  }
  return true;
}
