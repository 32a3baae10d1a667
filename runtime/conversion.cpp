#include "conversion.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <system_error>

#include "errors.h"

namespace {

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A number rewritten with '.' as its separator, ready for std::from_chars.
struct Normalised {
  std::string text;
  bool negative = false;
  // Decimal exponent of the leading significant digit, saturated; tells an underflow
  // from an overflow when from_chars finds the value out of range.
  long magnitude = 0;
};

// Reads sign, digits, separator, digits, exponent; false when the text has any other shape.
bool Normalise(std::string_view s, std::string_view separator, Normalised& out) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    out.negative = s[i] == '-';
    if (out.negative) out.text += '-';
    ++i;
  }
  long integerDigits = 0;
  long leadingZeros = 0;  // zeros before the first significant digit
  bool significant = false;
  bool inFraction = false;
  std::size_t digits = 0;
  while (i < s.size()) {
    if (IsDigit(s[i])) {
      if (!significant && s[i] == '0') {
        ++leadingZeros;
      } else {
        significant = true;
      }
      if (!inFraction) ++integerDigits;
      out.text += s[i];
      ++digits;
      ++i;
    } else if (!inFraction && s.substr(i, separator.size()) == separator) {
      inFraction = true;
      out.text += '.';
      i += separator.size();
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    out.text += 'e';
    ++i;
    bool negativeExponent = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      negativeExponent = s[i] == '-';
      out.text += s[i];
      ++i;
    }
    const std::size_t start = i;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      out.text += s[i];
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (i == start) return false;
    if (negativeExponent) exponent = -exponent;
  }
  if (i != s.size()) return false;
  out.magnitude = exponent + integerDigits - leadingZeros - 1;
  return true;
}

}  // namespace

std::string LocaleDecimalSeparator() {
  const char* point = std::localeconv()->decimal_point;
  return (point && *point) ? point : ".";
}

double StrToFloat(std::string_view text) { return StrToFloat(text, LocaleDecimalSeparator()); }

double StrToFloat(std::string_view text, std::string_view decimalSeparator) {
  std::string_view body = text;
  while (!body.empty() && IsBlank(body.front())) body.remove_prefix(1);
  while (!body.empty() && IsBlank(body.back())) body.remove_suffix(1);

  Normalised number;
  if (!Normalise(body, decimalSeparator, number)) throw EConvertError(text);

  // from_chars takes no '+' and reads only what Normalise let through: no inf, nan or hex.
  double value = 0;
  const char* first = number.text.data();
  const char* last = first + number.text.size();
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    if (number.magnitude >= 0) throw EConvertError(text);
    return number.negative ? -0.0 : 0.0;  // below the smallest subnormal: nearest is zero
  }
  if (error != std::errc() || end != last) throw EConvertError(text);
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
