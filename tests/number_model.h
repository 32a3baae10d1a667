#pragma once
// A second, independent reading of a number as the user types it, for checking the
// conversion against: the grammar taken apart as a person reads it (blanks, mantissa,
// exponent), the value from the C library's strtod on the text rewritten in the C locale's
// form. std::nullopt where the text is not a number or lies beyond the double range.
#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace number_model {

inline bool AllDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The text without an optional leading '+' or '-'; negative tells which.
inline std::string_view Unsigned(std::string_view text, bool& negative) {
  negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  return text;
}

}  // namespace number_model

inline std::optional<double> ModelNumber(std::string_view text, std::string_view separator) {
  using namespace number_model;
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return std::nullopt;
  const std::string_view body = text.substr(begin, text.find_last_not_of(" \t") - begin + 1);

  const std::size_t e = body.find_first_of("eE");
  bool negative = false;
  const std::string_view mantissa = Unsigned(body.substr(0, e), negative);
  const std::size_t point = separator.empty() ? std::string_view::npos : mantissa.find(separator);
  const std::string_view whole = mantissa.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos
                                        ? std::string_view()
                                        : mantissa.substr(point + separator.size());
  if (!AllDigits(whole) || !AllDigits(fraction) || whole.size() + fraction.size() == 0) {
    return std::nullopt;
  }
  std::string c = negative ? "-" : "";
  c.append(whole).append(".").append(fraction);
  if (e != std::string_view::npos) {
    bool negativeExponent = false;
    const std::string_view exponent = Unsigned(body.substr(e + 1), negativeExponent);
    if (exponent.empty() || !AllDigits(exponent)) return std::nullopt;
    c.append(negativeExponent ? "e-" : "e").append(exponent);
  }

  static const locale_t kC = newlocale(LC_ALL_MASK, "C", locale_t{});
  char* end = nullptr;
  const double value = strtod_l(c.c_str(), &end, kC);
  if (end != c.c_str() + c.size() || std::isinf(value)) return std::nullopt;
  return value;
}
