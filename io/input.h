#pragma once
// A grid's bytes as a stream, from a named file or standard input ("-"), for the command
// line: read errors are reported, never taken for the end of the input, and a slow or
// non-blocking input is waited for. Memory is the caller's: nothing is read ahead.
#include <cstddef>
#include <string>

class Input {
 public:
  // path exactly as given (bytes), "-" for standard input. Throws Exception
  // "Cannot read PATH: REASON" when it cannot be opened or is a directory.
  explicit Input(const std::string& path);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Up to size bytes into buffer; 0 only at the end of the input. Throws Exception
  // "Cannot read PATH: REASON" on a read error.
  std::size_t Read(char* buffer, std::size_t size);

  // The name messages give it: the path as given, or "standard input".
  const std::string& Name() const { return name_; }
  // A regular file: its bytes can be read again where they lie (by Descriptor(), with pread).
  bool IsFile() const { return file_; }
  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
  bool file_ = false;
  std::string name_;
};
