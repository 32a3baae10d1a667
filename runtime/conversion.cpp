#include "conversion.h"

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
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

// The digits from p on, into mantissa (exact while at most 19 of them); where they end.
inline const char* Digits(const char* p, const char* end, std::uint64_t& mantissa) {
  for (; p < end; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit > 9) break;
    mantissa = mantissa * 10 + digit;
  }
  return p;
}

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

bool TryStrToFloat(std::string_view text, std::string_view separator, double& value) {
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
