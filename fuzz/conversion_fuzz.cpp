// Any bytes, under either decimal separator: a finite double, or EConvertError quoting the
// bytes as given. An accepted number printed back in full converts to the same double.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/conversion.h"
#include "runtime/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* separator : {".", ","}) {
    double value;
    try {
      value = StrToFloat(text, separator);
    } catch (const EConvertError& e) {
      if (e.Message() != "'" + std::string(text) + "' is not a valid floating point value") {
        std::abort();
      }
      continue;
    }
    if (!std::isfinite(value)) std::abort();
    char printed[64];
    std::snprintf(printed, sizeof printed, "%.17g", value);
    std::string again = printed;
    if (*separator == ',') {
      for (char& c : again) c = c == '.' ? ',' : c;
    }
    if (std::bit_cast<unsigned long long>(StrToFloat(again, separator)) !=
        std::bit_cast<unsigned long long>(value)) {
      std::abort();
    }
  }
  return 0;
}
