// Any bytes, under a full stop, a comma and a two-byte separator: a finite double, or
// EConvertError quoting the bytes as given; accepted exactly where an independent reading
// (tests/number_model.h: the grammar taken apart, strtod for the value) accepts, with the
// same double; and an accepted number printed back in full converts to the same double.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/conversion.h"
#include "runtime/errors.h"
#include "tests/number_model.h"

namespace {

bool Same(double a, double b) {
  return std::bit_cast<unsigned long long>(a) == std::bit_cast<unsigned long long>(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string_view separator : {".", ",", "\xD9\xAB"}) {
    const std::optional<double> model = ModelNumber(text, separator);
    double quick = 0;
    const bool accepted = TryStrToFloat(text, separator, quick);
    if (accepted != model.has_value() || (accepted && !Same(quick, *model))) std::abort();
    double value;
    try {
      value = StrToFloat(text, separator);
    } catch (const EConvertError& e) {
      if (accepted ||
          e.Message() != "'" + std::string(text) + "' is not a valid floating point value") {
        std::abort();
      }
      continue;
    }
    if (!accepted || !Same(value, quick) || !std::isfinite(value)) std::abort();
    char printed[64];
    std::snprintf(printed, sizeof printed, "%.17g", value);
    std::string again = printed;
    if (const std::size_t point = again.find('.'); point != std::string::npos) {
      again.replace(point, 1, separator);
    }
    if (!Same(StrToFloat(again, separator), value)) std::abort();
  }
  return 0;
}
