#include "conversion.h"

#include <charconv>
#include <clocale>
#include <cstdint>
#include <string>
#include <system_error>

#include "errors.h"

namespace {

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The digits from p on, into mantissa (exact while at most 19 of them); where they end.
inline const char* Digits(const char* p, const char* end, std::uint64_t& mantissa) {
  for (; p < end; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit > 9) break;
    mantissa = mantissa * 10 + digit;
  }
  return p;
}

// The decimal exponent of the leading significant digit of the digits from p on (sign
// already passed), given the number's own exponent: tells an underflow from an overflow
// where from_chars finds a value out of range, and so is worked out only then.
long Magnitude(const char* p, const char* last, std::string_view separator, long exponent) {
  long integerDigits = 0;
  long leadingZeros = 0;  // zeros before the first significant digit
  bool significant = false;
  bool inFraction = false;
  while (p < last) {
    if (IsDigit(*p)) {
      significant = significant || *p != '0';
      if (!significant) ++leadingZeros;
      if (!inFraction) ++integerDigits;
      ++p;
    } else if (!inFraction && !separator.empty() &&
               std::string_view(p, static_cast<std::size_t>(last - p)).starts_with(separator)) {
      inFraction = true;
      p += separator.size();
    } else {
      break;
    }
  }
  return exponent + integerDigits - leadingZeros - 1;
}

}  // namespace

std::string LocaleDecimalSeparator() {
  const char* point = std::localeconv()->decimal_point;
  return (point && *point) ? point : ".";
}

double StrToFloat(std::string_view text) { return StrToFloat(text, LocaleDecimalSeparator()); }

double StrToFloat(std::string_view text, std::string_view decimalSeparator) {
  double value;
  if (!TryStrToFloat(text, decimalSeparator, value)) throw EConvertError(text);
  return value;
}

std::string FloatToStr(double value) { return FloatToStr(value, LocaleDecimalSeparator()); }

std::string FloatToStr(double value, std::string_view decimalSeparator) {
  char buffer[32];  // the longest shortest form of a double has 24 characters
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, error == std::errc() ? end : buffer);
  if (const std::size_t point = text.find('.'); point != std::string::npos) {
    text.replace(point, 1, decimalSeparator);
  }
  return text;
}

bool TryStrToFloat(std::string_view text, std::string_view separator, double& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  while (first < last && IsBlank(*first)) ++first;
  while (first < last && IsBlank(last[-1])) --last;

  // The one grammar: sign, digits with at most one separator among them (at least one
  // digit), then an exponent with at least one digit. On the way, the digits as an integer
  // (exact while there are at most 19) and the power of ten it is scaled by.
  const char* p = first;
  const bool negative = p < last && *p == '-';
  const bool plus = p < last && *p == '+';
  if (negative || plus) ++p;
  const char* digitsStart = p;
  std::uint64_t mantissa = 0;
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
  // Saturated far beyond any exponent a double has, and beyond the digits any text holds, so
  // that the magnitude below keeps its sign.
  long exponent = 0;
  if (p < last && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negativeExponent = p < last && *p == '-';
    if (p < last && (*p == '-' || *p == '+')) ++p;
    const char* start = p;
    for (; p < last && IsDigit(*p); ++p) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p - '0');
    }
    if (p == start) return false;
    if (negativeExponent) exponent = -exponent;
  }
  if (p != last) return false;

  // Most numbers as written: an integer of at most 53 bits times or over an exact power of
  // ten. One operation rounds it correctly, to the double from_chars gives.
  const long scale = exponent - static_cast<long>(fractionDigits);
  if (digits <= 19 && mantissa <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
    const double m = static_cast<double>(mantissa);
    value = scale < 0 ? m / kExactPowersOfTen[-scale] : m * kExactPowersOfTen[scale];
    if (negative) value = -value;
    return true;
  }

  // Otherwise from_chars, correctly rounded, on the text as it takes it: no '+', '.' as the
  // separator (it reads nothing the grammar above has not let through: no inf, nan or hex).
  // Where the text is already so, it is read in place; most others are rewritten on the stack.
  char shortText[96];
  std::string longText;
  const char* numberFirst = first;
  const char* numberLast = last;
  if (plus || (fraction && separator != ".")) {
    const std::size_t length = static_cast<std::size_t>(last - first);
    char* out = shortText;
    if (length > sizeof shortText) {
      longText.resize(length);
      out = longText.data();
    }
    numberFirst = out;
    for (const char* q = plus ? first + 1 : first; q < last;) {
      if (fraction && *q == separator.front() &&
          std::string_view(q, static_cast<std::size_t>(last - q)).starts_with(separator)) {
        *out++ = '.';
        q += separator.size();
      } else {
        *out++ = *q++;
      }
    }
    numberLast = out;
  }
  double number = 0;
  const auto [end, error] =
      std::from_chars(numberFirst, numberLast, number, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // Beyond the largest double: no number. Below the smallest subnormal: the nearest is zero.
    if (Magnitude(digitsStart, last, separator, exponent) >= 0) return false;
    value = negative ? -0.0 : 0.0;
    return true;
  }
  if (error != std::errc() || end != numberLast) return false;
  value = number;
  return true;
}
