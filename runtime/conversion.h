#pragma once
// Text-to-number conversion as the user types numbers: decimal notation with the decimal
// separator of the user's locale, an optional sign and exponent, blanks around it allowed.
// The result is the correctly rounded double; tiny numbers underflow to the nearest double.
// Anything else (empty text, stray characters, the wrong separator, inf, nan, hexadecimal,
// a number beyond the double range) throws EConvertError quoting the text as given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Converts with the decimal separator of the process locale (LC_NUMERIC).
double StrToFloat(std::string_view text);

// Converts with the given decimal separator (one or more bytes, UTF-8).
double StrToFloat(std::string_view text, std::string_view decimalSeparator);

// StrToFloat(text, decimalSeparator) without the exception: true and the same double where
// it accepts the text, false where it throws. Most numbers take no allocation, so that
// millions of them convert quickly.
bool TryStrToFloat(std::string_view text, std::string_view decimalSeparator, double& value);

// Most numbers as written: an integer of at most 53 bits over an exact power of ten (10^0 to
// 10^22). The one division rounds it correctly: the double from_chars gives.
inline constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The usual number as a stream of values holds it, read in the pass that finds its end:
// an optional '-', digits with at most one separator among them (a one-byte separator), at
// least one and at most 19 digits whose integer is at most 2^53, at most 22 of them after the
// separator, then a byte for which ends is true, before last. Where the text from first is
// such a number, value is the very double TryStrToFloat gives for it, and the number's end is
// returned; otherwise nullptr, and the caller asks TryStrToFloat.
template <class Ends>
inline const char* QuickStrToFloat(const char* first, const char* last, char separator,
                                   const Ends& ends, double& value) {
  const char* p = first;
  const bool negative = p < last && *p == '-';
  if (negative) ++p;
  std::uint64_t mantissa = 0;
  const char* digitsStart = p;
  for (unsigned digit; p < last && (digit = static_cast<unsigned char>(*p) - 48u) <= 9; ++p)
    mantissa = mantissa * 10 + digit;
  std::size_t digits = static_cast<std::size_t>(p - digitsStart), fraction = 0;
  if (p < last && *p == separator) {
    const char* fractionStart = ++p;
    for (unsigned digit; p < last && (digit = static_cast<unsigned char>(*p) - 48u) <= 9; ++p)
      mantissa = mantissa * 10 + digit;
    fraction = static_cast<std::size_t>(p - fractionStart);
    digits += fraction;
  }
  if (p == last || !ends(*p) || digits == 0 || digits > 19 || mantissa > (std::uint64_t{1} << 53) ||
      fraction > 22) {
    return nullptr;
  }
  const double magnitude = static_cast<double>(mantissa) / kExactPowersOfTen[fraction];
  value = negative ? -magnitude : magnitude;
  return p;
}

// The shortest decimal text that StrToFloat reads back as exactly value, with the decimal
// separator of the process locale (or the one given). value must be finite.
std::string FloatToStr(double value);
std::string FloatToStr(double value, std::string_view decimalSeparator);

// The decimal separator of the process locale (LC_NUMERIC).
std::string LocaleDecimalSeparator();
