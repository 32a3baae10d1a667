#include "cli/value_stream.h"

#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>

#include "runtime/conversion.h"
#include "runtime/errors.h"

namespace {

constexpr std::size_t kChunkBytes = std::size_t{64} << 10;

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The rare texts the quick path leaves alone (beyond the double range, very long): the
// conversion itself decides.
bool Convert(std::string_view text, std::string_view separator, double& value) {
  try {
    value = StrToFloat(text, separator);
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

}  // namespace

bool ParseDecimal(std::string_view text, std::string_view separator, double& value) {
  std::string_view s = text;
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);

  // The shapes StrToFloat accepts: sign, digits with at most one separator among them (at
  // least one digit), then an exponent with at least one digit. Anything else is refused here
  // without the cost of an exception.
  const std::size_t n = s.size();
  std::size_t i = 0;
  bool plus = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    plus = s[i] == '+';
    ++i;
  }
  std::size_t digits = 0;
  bool fraction = false;
  bool hasSeparator = false;
  while (i < n) {
    if (IsDigit(s[i])) {
      ++digits;
      ++i;
    } else if (!fraction && s.substr(i, separator.size()) == separator) {
      fraction = true;
      hasSeparator = true;
      i += separator.size();
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < n && IsDigit(s[i])) ++i;
    if (i == start) return false;
  }
  if (i != n) return false;

  // from_chars reads the text StrToFloat hands it: no '+', '.' as the separator. Where the
  // text is already so, it is read in place.
  char rewritten[96];
  const char* first = s.data();
  const char* last = first + n;
  if (plus || (hasSeparator && separator != ".")) {
    if (n > sizeof rewritten) return Convert(text, separator, value);
    char* out = rewritten;
    std::size_t j = plus ? 1 : 0;
    while (j < n) {
      if (hasSeparator && !IsDigit(s[j]) && s.substr(j, separator.size()) == separator) {
        *out++ = '.';
        j += separator.size();
      } else {
        *out++ = s[j++];
      }
    }
    first = rewritten;
    last = out;
  }
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (error == std::errc() && end == last) return true;
  return Convert(text, separator, value);
}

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
  const char* data = buffer_.get();
  for (;;) {
    while (position_ < end_ && IsSpace(data[position_])) {
      if (data[position_] == '\n') ++line_;
      ++position_;
    }
    if (position_ < end_) break;
    if (!Fill()) return false;
  }

  const std::size_t start = position_;
  while (position_ < end_ && !IsSpace(data[position_])) ++position_;
  std::string_view text(data + start, position_ - start);
  if (position_ == end_ && !ended_) {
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
  if (!ParseDecimal(text, separator_, value)) Bad(text);
  return true;
}
