#include "io/input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/messages.h"

namespace {

[[noreturn]] void CannotRead(const std::string& name, int error) {
  const std::string shown = BytesText(name);
  throw GridError(GridError::Worded{}, shown, "Cannot read " + shown + ": " + std::strerror(error));
}

}  // namespace

Input::Input(const std::string& path) : name_(path == "-" ? "standard input" : path) {
  int fd = STDIN_FILENO;
  if (path != "-") {
    // Blocking, as other tools open: a FIFO waits for its writer rather than reading as empty.
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) CannotRead(name_, errno);
  }
  struct stat status;
  const int error = ::fstat(fd, &status) != 0 ? errno : S_ISDIR(status.st_mode) ? EISDIR : 0;
  if (error != 0) {
    if (path != "-") ::close(fd);
    CannotRead(name_, error);
  }
  fd_ = fd;
  owned_ = path != "-";
  file_ = S_ISREG(status.st_mode);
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
