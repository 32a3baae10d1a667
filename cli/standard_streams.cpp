/*
 * Sends text to descriptors 1 and 2 through WriteAll, throwing only for standard output, and fills
 * closed descriptors 0 to 2 with /dev/null.
 */
#include "cli/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/write_all.h"
#include "runtime/errors.h"

void ToStandardError(const std::string& text) { WriteAll(STDERR_FILENO, text.data(), text.size()); }

void ToStandardOutput(const std::string& text) {
  if (const int error = WriteAll(STDOUT_FILENO, text.data(), text.size()))
    throw Exception(std::string("Cannot write standard output: ") + std::strerror(error));
}

void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // Opened the wrong way round, so that using the closed stream fails with EBADF.
    const int reserved = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    // open takes the lowest free number: with 0 open and 1 closed it returns 1, already in place,
    // and closing that would free the slot again.
    if (reserved >= 0 && reserved != fd) {
      ::dup2(reserved, fd);
      ::close(reserved);
    }
  }
}
