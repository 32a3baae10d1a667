#pragma once
// Numbers in a stream of bytes, read a chunk at a time: the values of `--colour MIN MAX -`,
// converted as the window converts what is typed.
#include <cstddef>
#include <string>
#include <string_view>

#include "io/chunk_reader.h"

// Values separated by blanks, tabs or line breaks (LF or CRLF), converted with the decimal
// separator of the process locale at construction, as the window converts what is typed.
class ValueStream {
 public:
  // The longest value read; longer ones fail with a message, rather than filling memory.
  static constexpr std::size_t kMaxValueBytes = std::size_t{64} << 20;

  explicit ValueStream(ReadChunk read);
  ValueStream(const ValueStream&) = delete;
  ValueStream& operator=(const ValueStream&) = delete;

  // The next value; false at the end of the input. Throws Exception "line N: 'x' is not a
  // valid floating point value" (lines counted from 1) for a value that is not a number, and
  // "line N: a value longer than 67108864 bytes". Errors of read are passed on as thrown.
  bool Next(double& value);

  // Up to most values into values, and the line each stands on into lines: those ready
  // without another read (at least one, unless the input has ended: then 0), so that what
  // is ready is answered before the program waits for more. A value that is not a number
  // ends the batch before it and is thrown by the next call, as Next throws it.
  std::size_t Next(double* values, long long* lines, std::size_t most);

  // The line the value Next gave last stands on, counted from 1.
  long long Line() const { return line_; }

 private:
  ReadChunk read_;
  ChunkReader bytes_;
  std::string separator_;
  bool quick_;           // a one-byte separator: the usual values are read in one pass
  std::string carry_;    // a value longer than a chunk
  std::string pending_;  // the message of a bad value found after others in a batch
  long long line_ = 1;
};
