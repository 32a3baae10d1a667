// --colour: the colour of a value, or of each value on standard input as it comes.
#include <optional>
#include <string>

#include "cli/modes.h"
#include "cli/standard_streams.h"
#include "colour/words.h"
#include "io/input.h"
#include "io/value_stream.h"
#include "runtime/conversion.h"
#include "runtime/errors.h"

namespace {

// --colour MIN MAX -: a colour a line for each value on standard input, as it comes. What is
// coloured goes out before more is read, so that a value typed at a terminal is answered at
// once and a large input is written in large pieces; after a bad value, the colours before
// it are out.
void ColourStream(double Min, double Max) {
  Input input("-");
  std::string out;
  ValueStream values([&](char* buffer, std::size_t size) {
    ToStandardOutput(out);
    out.clear();
    return input.Read(buffer, size);
  });
  std::optional<FastColourScale> scale;  // made with the first value, which meets its errors
  double value;
  try {
    while (values.Next(value)) {
      try {
        if (!scale) scale.emplace(Min, Max);
        AppendHexColour(out, scale->Colour(value));
      } catch (const Exception& e) {
        throw Exception("line " + std::to_string(values.Line()) + ": " + e.Message());
      }
      out += '\n';
    }
  } catch (...) {
    ToStandardOutput(out);
    throw;
  }
  ToStandardOutput(out);
}

}  // namespace

void RunColour(const ColourRequest& request) {
  const double Min = StrToFloat(request.min);
  const double Max = StrToFloat(request.max);
  if (request.value == "-") return ColourStream(Min, Max);
  const double Value = StrToFloat(request.value);
  ToStandardOutput(HexColour(ValueToColor(Min, Max, Value)) + '\n');
}
