#include "io/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "runtime/errors.h"
#include "runtime/messages.h"

namespace {

// Links followed before giving up, as the kernel does (ELOOP past 40).
constexpr int kMaxLinks = 40;

std::string Directory(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The descriptor a path names when it is one of this process's /proc/PID/fd/N (also
// reached as /proc/self/fd/N, /proc/thread-self/fd/N, /dev/fd/N, /dev/stdout), or -1.
int DescriptorNamed(const std::string& link) {
  char* resolved = ::realpath(Directory(link).c_str(), nullptr);
  if (!resolved) return -1;
  const std::string directory = resolved;
  std::free(resolved);
  const std::string process = "/proc/" + std::to_string(::getpid());
  bool ours = directory == process + "/fd";
  if (!ours && directory.starts_with(process + "/task/") && directory.ends_with("/fd")) {
    const std::string thread =
        directory.substr(process.size() + 6, directory.size() - process.size() - 9);
    ours = !thread.empty() && thread.find_first_not_of("0123456789") == std::string::npos;
  }
  const std::string number = BaseName(link);
  if (!ours || number.empty() || number.size() > 9 ||
      number.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::stoi(number);
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

[[noreturn]] void OutputFile::Fail(int error) const { Fail(std::strerror(error)); }

[[noreturn]] void OutputFile::Fail(const std::string& reason) const {
  throw Exception("Cannot save " + BytesText(shown_) + ": " + reason);
}

OutputFile::OutputFile(const std::string& path) : shown_(path == "-" ? "standard output" : path) {
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    stream_ = true;
    return;
  }
  if (path.empty()) Fail(ENOENT);
  // Follow the links one by one, as the kernel would, to the file that is to be replaced:
  // the link stays a link, its target gets the new contents.
  std::string target = path;
  struct stat status;
  bool exists = false;
  for (int hop = 0;; ++hop) {
    if (::lstat(target.c_str(), &status) != 0) {
      if (errno != ENOENT) Fail(errno);
      if (hop > 0) Fail("not writing through dangling symbolic link");
      break;
    }
    if (!S_ISLNK(status.st_mode)) {
      exists = true;
      break;
    }
    if (const int fd = DescriptorNamed(target); fd >= 0) {
      // An open descriptor (/dev/stdout, /dev/fd/N): written into as standard output is.
      if (::fcntl(fd, F_GETFD) < 0) Fail(errno);
      fd_ = fd;
      stream_ = true;
      return;
    }
    if (hop == kMaxLinks) Fail(ELOOP);
    RefusePlantedLink(target, status);
    std::string next(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : PATH_MAX),
                     '\0');
    const ssize_t length = ::readlink(target.c_str(), next.data(), next.size());
    if (length < 0) Fail(errno);
    next.resize(static_cast<std::size_t>(length));
    target = next.starts_with('/') ? next : Directory(target) + '/' + next;
  }
  if (exists && S_ISDIR(status.st_mode)) Fail(EISDIR);
  if (exists && !S_ISREG(status.st_mode)) {
    // A device, a pipe or a socket: written into, never replaced by a file.
    do {
      fd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) Fail(errno);
    owned_ = true;
    stream_ = true;
    return;
  }
  target_ = target;
  directory_ = Directory(target);
  if (exists) {
    old_ = status;
    replacing_ = true;
  }
  OpenTemporary();
}

void OutputFile::RefusePlantedLink(const std::string& link, const struct stat& status) const {
  // The kernel's protected_symlinks rule, kept even where the kernel is not asked to: in a
  // sticky world-writable folder (/tmp) a link is followed only by its owner or when it
  // belongs to the folder's owner, so that nobody can plant a link to another user's file.
  struct stat folder;
  if (::stat(Directory(link).c_str(), &folder) != 0) Fail(errno);
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  if (shared && status.st_uid != ::geteuid() && status.st_uid != folder.st_uid)
    Fail("not following a symbolic link that another user owns in a shared folder");
}

void OutputFile::OpenTemporary() {
  // An unnamed file in the target's folder: nothing to clean up whatever ends the process.
  do {
    fd_ = ::open(directory_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a short name, so that any name that can be
    // created can be replaced.
    std::string name = (directory_ == "/" ? "" : directory_) + "/.cfXXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0) {
      temporary_ = name;
      ::fchmod(fd_, 0666 & ~CurrentUmask());
    }
  }
  if (fd_ < 0) Fail(errno);
  owned_ = true;
  if (replacing_) {
    // The owner and group first (a change of owner clears set-user-ID bits), then the mode;
    // each only where the caller may set it.
    if (::fchown(fd_, old_.st_uid, old_.st_gid) != 0) ::fchown(fd_, -1, old_.st_gid);
    ::fchmod(fd_, old_.st_mode & 07777);
  }
}

OutputFile::~OutputFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  if (owned_ && fd_ >= 0) ::close(fd_);
}

void OutputFile::Write(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A non-blocking pipe that is full: wait until the reader takes some.
        pollfd wait{fd_, POLLOUT, 0};
        if (::poll(&wait, 1, -1) < 0 && errno != EINTR) Fail(errno);
        continue;
      }
      Fail(errno);
    }
    if (written == 0) Fail(EIO);
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void OutputFile::Commit() {
  if (stream_) return;
  if (target_.empty()) Fail(EBADF);  // committed already
  if (::fdatasync(fd_) != 0) Fail(errno);
  if (temporary_.empty()) {
    // Give the unnamed file a short name beside the target, then rename it over the target.
    static std::mt19937 random{std::random_device{}()};
    const std::string source = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0;; ++attempt) {
      std::string name = (directory_ == "/" ? "" : directory_) + "/.cf";
      for (int i = 0; i < 6; ++i) name += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
      int linked = ::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
      if (linked != 0 && errno == ENOENT)  // no /proc: the direct way, which needs privilege
        linked = ::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
      if (linked == 0) {
        temporary_ = name;
        break;
      }
      if (errno != EEXIST || attempt == 100) Fail(errno);
    }
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) Fail(errno);
  temporary_.clear();
  target_.clear();
}

bool OutputFile::IsStream() const { return stream_; }
