#include "io/input.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/messages.h"

namespace {

[[noreturn]] void CannotRead(const std::string& name, int error) {
  const std::string shown = BytesText(name);
  throw GridError(GridError::Worded{}, shown, "Cannot read " + shown + ": " + std::strerror(error));
}

[[noreturn]] void CannotRead(const std::string& name, const std::string& why) {
  const std::string shown = BytesText(name);
  throw GridError(GridError::Worded{}, shown, "Cannot read " + shown + ": " + why);
}

bool Same(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A FIFO opened without blocking reads as empty until a writer comes: its first bytes, or a
// writer that came and went (a hang-up, which Linux reports only once one has come), are
// waited for, but not without end. An anonymous pipe (a process substitution's /dev/fd/N)
// always has had its writer: it is waited for as standard input is.
void WaitForWriter(int fd, const std::string& name) {
  struct statfs system;
  if (::fstatfs(fd, &system) == 0 && system.f_type == PIPEFS_MAGIC) return;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(Input::kWriterSeconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) CannotRead(name, errno);
    if (ready == 0) {
      CannotRead(name, "nothing was written into this named pipe within " +
                           std::to_string(Input::kWriterSeconds) + " seconds");
    }
  }
}

}  // namespace

FileState FileState::Of(const struct stat& status) {
  return {status.st_dev,  status.st_ino,  status.st_nlink,
          status.st_size, status.st_mtim, status.st_ctim};
}

bool FileState::operator==(const FileState& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         Same(modified, other.modified) && (links != other.links || Same(changed, other.changed));
}

void CheckUnchanged(int fd, const FileState& state, const std::string& name) {
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    throw GridError(GridError::Worded{}, name, "Cannot read " + name + ": " + std::strerror(errno));
  }
  if (!(FileState::Of(status) == state))
    throw GridError(GridError::Worded{}, name, name + " changed while it was read");
}

void CheckUnchanged(const std::string& path, const FileState& state, const std::string& name) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) {
    // Unlinked, or renamed over: what was opened is read on where it is, unseen here.
    if (errno == ENOENT || errno == ENOTDIR) return;
    throw GridError(GridError::Worded{}, name, "Cannot read " + name + ": " + std::strerror(errno));
  }
  if (status.st_dev != state.device || status.st_ino != state.inode) return;
  if (!(FileState::Of(status) == state))
    throw GridError(GridError::Worded{}, name, name + " changed while it was read");
}

int OpenWithoutWaiting(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool ReadsWait(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

Input::Input(const std::string& path, bool streams) : name_(path == "-" ? "standard input" : path) {
  int fd = STDIN_FILENO;
  if (path != "-") {
    // Never blocking: a FIFO without a writer would hold the open without end (and a window's
    // whole thread with it). What it is decides how it is read.
    fd = OpenWithoutWaiting(path);
    if (fd < 0) CannotRead(name_, errno);
  }
  try {
    struct stat status;
    if (::fstat(fd, &status) != 0) CannotRead(name_, errno);
    if (S_ISDIR(status.st_mode)) CannotRead(name_, EISDIR);
    if (path != "-") {
      if (!S_ISREG(status.st_mode)) {
        if (!streams) {
          CannotRead(name_, S_ISFIFO(status.st_mode) ? "it is a named pipe, not a file"
                                                     : "it is a device, not a file");
        }
        if (S_ISFIFO(status.st_mode)) WaitForWriter(fd, name_);
      }
      if (!ReadsWait(fd)) CannotRead(name_, errno);
    }
    state_ = FileState::Of(status);
    file_ = S_ISREG(status.st_mode);
  } catch (...) {
    if (path != "-") ::close(fd);
    throw;
  }
  fd_ = fd;
  owned_ = path != "-";
}

Input::~Input() {
  if (owned_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::size_t Input::Read(char* buffer, std::size_t size) {
  if (size == 0) return 0;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A non-blocking input whose next bytes have not arrived yet: not its end.
      pollfd wait{fd_, POLLIN, 0};
      if (::poll(&wait, 1, -1) < 0 && errno != EINTR) CannotRead(name_, errno);
      continue;
    }
    CannotRead(name_, errno);
  }
}
