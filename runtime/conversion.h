#pragma once
// Text-to-number conversion as the user types numbers: decimal notation with the decimal
// separator of the user's locale, an optional sign and exponent, blanks around it allowed.
// The result is the correctly rounded double; tiny numbers underflow to the nearest double.
// Anything else (empty text, stray characters, the wrong separator, inf, nan, hexadecimal,
// a number beyond the double range) throws EConvertError quoting the text as given.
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

// The shortest decimal text that StrToFloat reads back as exactly value, with the decimal
// separator of the process locale (or the one given). value must be finite.
std::string FloatToStr(double value);
std::string FloatToStr(double value, std::string_view decimalSeparator);

// The decimal separator of the process locale (LC_NUMERIC).
std::string LocaleDecimalSeparator();
