// Any bytes as values for --colour MIN MAX -: read a chunk at a time, the stream gives what a
// plain reading gives (the bytes split at blanks, tabs, CR and LF, each converted by
// StrToFloat, lines counted at each LF), value for value, and fails with its message at the
// same value; in batches too, each value with its line.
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
  std::vector<long long> lines;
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
      reading.lines.push_back(line);
    } catch (const EConvertError& e) {
      reading.message = "line " + std::to_string(line) + ": " + e.Message();
      break;
    }
  }
  return reading;
}

void Same(const Reading& got, const Reading& expected, bool withLines) {
  if (got.message != expected.message || got.values.size() != expected.values.size()) {
    std::abort();
  }
  for (std::size_t k = 0; k < got.values.size(); ++k) {
    if (std::bit_cast<unsigned long long>(got.values[k]) !=
        std::bit_cast<unsigned long long>(expected.values[k])) {
      std::abort();
    }
  }
  if (withLines && got.lines != expected.lines) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const ChunkedBytes input = SplitChunking(data, size);
  const Reading expected = Plain(input.bytes);
  {
    ChunkedInput chunks(input.bytes, input.chunk);
    ValueStream stream(chunks.Read());
    Reading got;
    try {
      for (double value; stream.Next(value);) got.values.push_back(value);
    } catch (const Exception& e) {
      got.message = e.Message();
    }
    Same(got, expected, false);
  }
  // In batches of 1 to 7, as the chunking says.
  const std::size_t most = 1 + input.chunk % 7;
  ChunkedInput chunks(input.bytes, input.chunk);
  ValueStream stream(chunks.Read());
  Reading got;
  try {
    double values[7];
    long long lines[7];
    for (std::size_t n; (n = stream.Next(values, lines, most)) > 0;) {
      got.values.insert(got.values.end(), values, values + n);
      got.lines.insert(got.lines.end(), lines, lines + n);
    }
  } catch (const Exception& e) {
    got.message = e.Message();
  }
  Same(got, expected, true);
  return 0;
}
