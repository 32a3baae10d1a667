#include "cli/value_stream.h"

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

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The digits from p on, into mantissa (exact while at most 19 of them); where they end.
inline const char* Digits(const char* p, const char* end, std::uint64_t& mantissa) {
  for (; p < end; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit > 9) break;
    mantissa = mantissa * 10 + digit;
  }
  return p;
}

// What separates values: blanks, tabs, CR and LF.
constexpr auto kSpace = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {' ', '\t', '\r', '\n'}) table[c] = true;
  return table;
}();

inline bool IsSpace(char c) { return kSpace[static_cast<unsigned char>(c)]; }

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
  const char* first = text.data();
  const char* last = first + text.size();
  while (first < last && IsBlank(*first)) ++first;
  while (first < last && IsBlank(last[-1])) --last;

  // The shapes StrToFloat accepts: sign, digits with at most one separator among them (at
  // least one digit), then an exponent with at least one digit. Anything else is refused here
  // without the cost of an exception. On the way, the digits as an integer (exact while there
  // are at most 19) and the power of ten it is scaled by.
  const char* p = first;
  const bool negative = p < last && *p == '-';
  const bool plus = p < last && *p == '+';
  if (negative || plus) ++p;
  std::uint64_t mantissa = 0;
  const char* digitsStart = p;
  p = Digits(p, last, mantissa);
  std::size_t digits = static_cast<std::size_t>(p - digitsStart);
  std::size_t fractionDigits = 0;
  const bool fraction =
      p < last && !separator.empty() && *p == separator.front() &&
      (separator.size() == 1 ||
       std::string_view(p, static_cast<std::size_t>(last - p)).starts_with(separator));
  if (fraction) {
    p += separator.size();
    const char* fractionStart = p;
    p = Digits(p, last, mantissa);
    fractionDigits = static_cast<std::size_t>(p - fractionStart);
    digits += fractionDigits;
  }
  if (digits == 0) return false;
  long exponent = 0;
  if (p < last && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negativeExponent = p < last && *p == '-';
    if (p < last && (*p == '-' || *p == '+')) ++p;
    const char* start = p;
    for (; p < last && static_cast<unsigned char>(*p) - unsigned{'0'} <= 9; ++p) {
      if (exponent < 100'000) exponent = exponent * 10 + (*p - '0');
    }
    if (p == start) return false;
    if (negativeExponent) exponent = -exponent;
  }
  if (p != last) return false;

  // Most numbers as written: an integer of at most 53 bits times or over an exact power of
  // ten. One operation rounds it correctly, to the double from_chars gives.
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const long scale = exponent - static_cast<long>(fractionDigits);
  if (digits <= 19 && mantissa <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
    const double m = static_cast<double>(mantissa);
    value = scale < 0 ? m / kPowersOfTen[-scale] : m * kPowersOfTen[scale];
    if (negative) value = -value;
    return true;
  }

  // Otherwise from_chars reads the text StrToFloat hands it: no '+', '.' as the separator.
  // Where the text is already so, it is read in place.
  char rewritten[96];
  if (plus || (fraction && separator != ".")) {
    if (static_cast<std::size_t>(last - first) > sizeof rewritten) {
      return Convert(text, separator, value);
    }
    char* out = rewritten;
    for (const char* q = plus ? first + 1 : first; q < last;) {
      if (fraction &&
          std::string_view(q, static_cast<std::size_t>(last - q)).starts_with(separator)) {
        *out++ = '.';
        q += separator.size();
      } else {
        *out++ = *q++;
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
  if (!ParseDecimal(text, separator_, value)) Bad(text);
  return true;
}
