/*
 * Repeats write() until the whole buffer is out, sleeping in poll() while a non-blocking
 * descriptor is full.
 */
#include "io/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

int WriteAll(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A non-blocking pipe that is full: wait until the reader takes some.
        pollfd wait{fd, POLLOUT, 0};
        if (::poll(&wait, 1, -1) < 0 && errno != EINTR) return errno;
        continue;
      }
      return errno;
    }
    // Nothing written leaves size as it was, so going on could loop forever.
    if (written == 0) return EIO;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}
