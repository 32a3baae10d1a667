#pragma once
// Numbers in a stream of bytes, read a chunk at a time: the values of `--colour MIN MAX -`,
// and the conversion both it and the grid reader use.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// Up to size bytes of the input into buffer; 0 only at the end of the input. A read error is
// thrown (as Exception), never reported as the end. Never called again once it returned 0.
using ReadChunk = std::function<std::size_t(char* buffer, std::size_t size)>;

// Values separated by blanks, tabs or line breaks (LF or CRLF), converted with the decimal
// separator of the process locale at construction, as the window converts what is typed.
class ValueStream {
 public:
  // The longest value read; longer ones fail with a message, rather than filling memory.
  static constexpr std::size_t kMaxValueBytes = std::size_t{64} << 20;

  explicit ValueStream(ReadChunk read);
  ~ValueStream();
  ValueStream(const ValueStream&) = delete;
  ValueStream& operator=(const ValueStream&) = delete;

  // The next value; false at the end of the input. Throws Exception "line N: 'x' is not a
  // valid floating point value" (lines counted from 1) for a value that is not a number.
  bool Next(double& value);

  // The line the value Next gave last stands on, counted from 1.
  long long Line() const { return line_; }

 private:
  bool Fill();
  [[noreturn]] void Bad(std::string_view text) const;

  ReadChunk read_;
  std::string separator_;
  std::unique_ptr<char[]> buffer_;
  std::size_t position_ = 0, end_ = 0;
  bool ended_ = false;
  std::string carry_;  // a value split between two chunks
  long long line_ = 1;
};
