// Loaded with LD_PRELOAD by the tests, so that the writer meets a file system without unnamed
// files, as on vfat, NFS or CIFS: every open with O_TMPFILE fails with the errno that
// NO_TMPFILE_ERRNO names (EOPNOTSUPP, EISDIR or EINVAL; EOPNOTSUPP when unset), as such a
// file system's does. Every other open goes to the C library unchanged.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool Refused(int flags) {
  if ((flags & O_TMPFILE) != O_TMPFILE) return false;
  const char* name = std::getenv("NO_TMPFILE_ERRNO");
  errno = name && std::strcmp(name, "EISDIR") == 0   ? EISDIR
          : name && std::strcmp(name, "EINVAL") == 0 ? EINVAL
                                                     : EOPNOTSUPP;
  return true;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

mode_t ModeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

using OpenAt = int (*)(int, const char*, int, ...);
using Open = int (*)(const char*, int, ...);

}  // namespace

extern "C" {

int openat(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  if (Refused(flags)) return -1;
  static const OpenAt next = Next<OpenAt>("openat");
  return next(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  if (Refused(flags)) return -1;
  static const OpenAt next = Next<OpenAt>("openat64");
  return next(folder, path, flags, mode);
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  if (Refused(flags)) return -1;
  static const Open next = Next<Open>("open");
  return next(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  if (Refused(flags)) return -1;
  static const Open next = Next<Open>("open64");
  return next(path, flags, mode);
}

}  // extern "C"
