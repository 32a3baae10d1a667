#include "io/value_stream.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include "runtime/conversion.h"
#include "runtime/errors.h"

namespace {

constexpr std::size_t kChunkBytes = std::size_t{64} << 10;

// What separates values: blanks, tabs, CR and LF.
constexpr auto kSpace = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {' ', '\t', '\r', '\n'}) table[c] = true;
  return table;
}();

inline bool IsSpace(char c) { return kSpace[static_cast<unsigned char>(c)]; }

}  // namespace

ValueStream::ValueStream(ReadChunk read)
    : read_(std::move(read)),
      separator_(LocaleDecimalSeparator()),
      buffer_(new char[kChunkBytes]) {}

ValueStream::~ValueStream() = default;

bool ValueStream::Fill() {
  if (ended_) return false;
  const std::size_t n = read_(buffer_.get(), kChunkBytes);
  if (n == 0) {
    ended_ = true;
    return false;
  }
  position_ = 0;
  end_ = n;
  return true;
}

void ValueStream::Bad(std::string_view text) const {
  throw Exception("line " + std::to_string(line_) + ": " + EConvertError(text).Message());
}

bool ValueStream::Next(double& value) {
  // The position in locals: stored through this, it would be written back at every byte.
  const char* data = buffer_.get();
  std::size_t position = position_, end = end_;
  for (;;) {
    while (position < end && IsSpace(data[position])) {
      if (data[position] == '\n') ++line_;
      ++position;
    }
    if (position < end) break;
    position_ = position;
    if (!Fill()) return false;
    position = position_;
    end = end_;
  }

  const std::size_t start = position;
  while (position < end && !IsSpace(data[position])) ++position;
  position_ = position;
  std::string_view text(data + start, position - start);
  if (position == end && !ended_) {
    // The value may go on in the next chunk: gather it.
    carry_.assign(text);
    bool complete = false;
    while (!complete && Fill()) {
      while (position_ < end_ && !IsSpace(data[position_])) ++position_;
      complete = position_ < end_;
      if (carry_.size() + position_ > kMaxValueBytes) {
        throw Exception("line " + std::to_string(line_) + ": a value longer than " +
                        std::to_string(kMaxValueBytes) + " bytes");
      }
      carry_.append(data, position_);
    }
    text = carry_;
  }
  if (!TryStrToFloat(text, separator_, value)) Bad(text);
  return true;
}
