#pragma once
// A grid's bytes as a stream, from a named file or standard input ("-"), for the command
// line: read errors are reported, never taken for the end of the input, and a slow or
// non-blocking input is waited for. Memory is the caller's: nothing is read ahead.
#include <sys/stat.h>

#include <cstddef>
#include <string>

// What tells a file rewritten since it was first looked at: its identity, its size and its
// modification and change times (a writer that puts the modification time back, or writes
// through a memory map, still moves the change time).
struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  nlink_t links = 0;
  off_t size = 0;
  timespec modified{}, changed{};
  static FileState Of(const struct stat& status);
  // The same bytes: the same file, size and modification time, and the same change time
  // where its links are as they were (a file unlinked or renamed over, as an atomic writer
  // replaces it, keeps the bytes it had, though its change time moves).
  bool operator==(const FileState& other) const;
};

// Throws Exception "NAME changed while it was read" where the open file fd, or the file at
// path, is no longer as state says, and "Cannot read NAME: REASON" where it cannot be looked
// at. name: the file as messages name it. The file at path is checked only while it is the
// file that was opened: once another has taken its name (or none has it), what was opened
// (and is still read, by a descriptor held elsewhere) is no longer at the path to be seen.
void CheckUnchanged(int fd, const FileState& state, const std::string& name);
void CheckUnchanged(const std::string& path, const FileState& state, const std::string& name);

// Opens path to read without waiting: a FIFO's open would wait for a writer, a device's may
// wait for the device, before fstat could tell what it is. The descriptor stays non-blocking
// until ReadsWait clears it. -1 (errno set) where it cannot be opened.
int OpenWithoutWaiting(const std::string& path);
// Makes fd's reads wait for their bytes, as other tools' do; false (errno set) where it cannot.
bool ReadsWait(int fd);

class Input {
 public:
  // path exactly as given (bytes), "-" for standard input. Opening never waits: a FIFO with no
  // writer, or a device, is opened without blocking. A FIFO, a pipe or a device named by
  // path is read as a stream, as standard input is, where streams is true; a FIFO in a file
  // system then waits a bounded time for its writer (kWriterSeconds). Throws Exception
  // "Cannot read PATH: REASON" when it cannot be opened, is a directory, is a stream where
  // streams is false, or is a FIFO nothing was written into in time.
  explicit Input(const std::string& path, bool streams = true);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  static constexpr int kWriterSeconds = 10;

  // Up to size bytes into buffer; 0 only at the end of the input. Throws Exception
  // "Cannot read PATH: REASON" on a read error.
  std::size_t Read(char* buffer, std::size_t size);

  // The name messages give it: the path as given, or "standard input".
  const std::string& Name() const { return name_; }
  // A regular file: its bytes can be read again where they lie (by Descriptor(), with pread).
  bool IsFile() const { return file_; }
  int Descriptor() const { return fd_; }
  // The file as it was when it was opened.
  const FileState& State() const { return state_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
  bool file_ = false;
  std::string name_;
  FileState state_;
};
