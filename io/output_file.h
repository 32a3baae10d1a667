#pragma once
// A file written whole or not at all. A new file is written beside the target under a short
// temporary name and renamed over it by Commit; without Commit nothing on disk changes and no
// temporary is left. Standard output ("-") and any path to an already open descriptor
// (/dev/stdout, /dev/fd/N, a pipe or device) are written into as they are, never replaced.
#include <sys/stat.h>

#include <cstddef>
#include <string>

class OutputFile {
 public:
  // path exactly as given (bytes). Throws Exception "Cannot save PATH: REASON".
  explicit OutputFile(const std::string& path);
  ~OutputFile();  // cancels unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Every byte, or Exception "Cannot save PATH: REASON".
  void Write(const char* data, std::size_t size);
  // Makes the new file the target (keeping its owner, group and mode where allowed).
  // Throws as Write does.
  void Commit();
  // Whether it writes into a stream (standard output, a pipe, a device): then what was
  // written stays written whatever happens after.
  bool IsStream() const;

 private:
  [[noreturn]] void Fail(int error) const;
  [[noreturn]] void Fail(const std::string& reason) const;
  void RefusePlantedLink(const std::string& link, const struct stat& status) const;
  void OpenTemporary();

  std::string shown_;      // the path as given, for messages
  std::string target_;     // the regular file that Commit replaces or creates
  std::string directory_;  // where the new file is made
  std::string temporary_;  // the new file's name while it has one
  struct stat old_ {};     // the replaced file's owner, group and mode
  int fd_ = -1;
  bool owned_ = false;
  bool stream_ = false;
  bool replacing_ = false;
};
