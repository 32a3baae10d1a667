// Any bytes as values for --colour MIN MAX -: read a chunk at a time, the stream gives what a
// plain reading gives (the bytes split at blanks, tabs, CR and LF, each converted by
// StrToFloat, lines counted at each LF), value for value, and fails with its message at the
// same value.
#include <bit>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/chunked_input.h"
#include "io/value_stream.h"
#include "runtime/conversion.h"
#include "runtime/errors.h"

namespace {

struct Reading {
  std::vector<double> values;
  std::string message;  // empty: read to the end
};

Reading Plain(std::string_view bytes) {
  Reading reading;
  long long line = 1;
  std::size_t i = 0;
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (i < bytes.size()) {
    if (space(bytes[i])) {
      line += bytes[i++] == '\n';
      continue;
    }
    const std::size_t start = i;
    while (i < bytes.size() && !space(bytes[i])) ++i;
    const std::string_view text = bytes.substr(start, i - start);
    try {
      reading.values.push_back(StrToFloat(text, "."));
    } catch (const EConvertError& e) {
      reading.message = "line " + std::to_string(line) + ": " + e.Message();
      break;
    }
  }
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const ChunkedBytes input = SplitChunking(data, size);
  const Reading expected = Plain(input.bytes);
  ChunkedInput chunks(input.bytes, input.chunk);
  ValueStream stream(chunks.Read());
  Reading got;
  try {
    for (double value; stream.Next(value);) got.values.push_back(value);
  } catch (const Exception& e) {
    got.message = e.Message();
  }
  if (got.message != expected.message || got.values.size() != expected.values.size()) {
    std::abort();
  }
  for (std::size_t k = 0; k < got.values.size(); ++k) {
    if (std::bit_cast<unsigned long long>(got.values[k]) !=
        std::bit_cast<unsigned long long>(expected.values[k])) {
      std::abort();
    }
  }
  return 0;
}
