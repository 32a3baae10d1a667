#include "io/output_file.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "io/write_all.h"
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

// path up to and with its last slash: "" for a name alone.
std::string FolderPart(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether folder is this process's descriptor folder: /proc/PID/fd, also reached as
// /proc/self/fd, /proc/thread-self/fd, /dev/fd, or one of its threads' /proc/PID/task/TID/fd.
bool IsOwnDescriptorFolder(int folder) {
  const std::string self = "/proc/self/fd/" + std::to_string(folder);
  char resolved[PATH_MAX];
  const ssize_t length = ::readlink(self.c_str(), resolved, sizeof resolved);
  if (length <= 0 || static_cast<std::size_t>(length) == sizeof resolved) return false;
  const std::string directory(resolved, static_cast<std::size_t>(length));
  const std::string process = "/proc/" + std::to_string(::getpid());
  if (directory == process + "/fd") return true;
  if (!directory.starts_with(process + "/task/") || !directory.ends_with("/fd")) return false;
  const std::string thread =
      directory.substr(process.size() + 6, directory.size() - process.size() - 9);
  return !thread.empty() && thread.find_first_not_of("0123456789") == std::string::npos;
}

// The descriptor an entry of this process's descriptor folder names, or -1.
int DescriptorNumber(const std::string& name) {
  if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::stoi(name);
}

// Whether this process has a capability, such as CAP_FOWNER.
bool HasCapability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[capability / 32].effective >> (capability % 32)) & 1u;
}

// A name that no other writer is likely to pick: ".cf" and six random letters or digits.
// False, with errno, when the kernel gives no random bytes.
bool TemporaryName(std::string& name) {
  unsigned char bytes[6];
  ssize_t got;
  do {
    got = ::getrandom(bytes, sizeof bytes, 0);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof bytes)) return false;
  name = ".cf";
  for (const unsigned char byte : bytes) name += "abcdefghijklmnopqrstuvwxyz0123456789"[byte % 36];
  return true;
}

// The named temporaries that the signals below remove. A signal handler can reach no object,
// so this table is the one thing the writer keeps for the whole process: a slot is taken
// with an atomic exchange and read by the handler without locks or allocation.
struct Pending {
  std::atomic<int> state{0};
  int folder = -1;
  char name[16] = {};
};
constexpr int kFree = 0, kTaken = 1, kArmed = 2;
Pending pending[8];
static_assert(std::atomic<int>::is_always_lock_free);

// Only what a handler may call: unlinkat, sigaction, raise.
extern "C" void RemovePending(int signal) {
  const int saved = errno;
  for (Pending& entry : pending) {
    if (entry.state.load(std::memory_order_acquire) == kArmed)
      ::unlinkat(entry.folder, entry.name, 0);
  }
  // Then the default action, as if no handler had been there: the signal is blocked while
  // this runs, so the one raised here ends the process as the handler returns.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
  errno = saved;
}

// SIGXFSZ comes from the kernel, as if sent by this process, with a write past the file size
// limit (ulimit -f): that write then fails with EFBIG, which is reported as any error is and
// removes what was being written. Sent by another process, it ends this one as the others do.
extern "C" void OnFileSizeLimit(int signal, siginfo_t* info, void*) {
  if (info && info->si_code == SI_USER && info->si_pid == ::getpid()) return;
  RemovePending(signal);
}

// Every signal whose default action ends the process and that a user, a shell or a batch
// system sends (a time or size limit, a closed pipe, a timer, a user's own).
constexpr int kCleanedUpOn[] = {SIGTERM, SIGINT,  SIGHUP,  SIGQUIT, SIGPIPE,
                                SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ};

// Installed once, for the signals whose action is the default (a signal the program ignores,
// as under nohup, or handles itself is left alone): SIGXFSZ with every OutputFile, for its
// writes' EFBIG; the others with the first named temporary.
void InstallHandlers(bool all) {
  static std::once_flag once, sizeOnce;
  const auto install = [](int signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
        current.sa_handler != SIG_DFL)
      return;
    struct sigaction handler {};
    if (signal == SIGXFSZ) {
      handler.sa_sigaction = OnFileSizeLimit;
      handler.sa_flags = SA_RESTART | SA_SIGINFO;
    } else {
      handler.sa_handler = RemovePending;
      handler.sa_flags = SA_RESTART;
    }
    sigfillset(&handler.sa_mask);
    ::sigaction(signal, &handler, nullptr);
  };
  std::call_once(sizeOnce, [&] { install(SIGXFSZ); });
  if (all) {
    std::call_once(once, [&] {
      for (const int signal : kCleanedUpOn) {
        if (signal != SIGXFSZ) install(signal);
      }
    });
  }
}

// Puts folder/name where the handlers remove it; the slot, or -1 when the table is full
// (more named temporaries at once than any use here makes: that one goes unguarded).
int Arm(int folder, const std::string& name) {
  InstallHandlers(true);
  for (int slot = 0; slot < static_cast<int>(std::size(pending)); ++slot) {
    Pending& entry = pending[slot];
    int expected = kFree;
    if (name.size() >= sizeof entry.name ||
        !entry.state.compare_exchange_strong(expected, kTaken, std::memory_order_acq_rel))
      continue;
    entry.folder = folder;
    std::memcpy(entry.name, name.c_str(), name.size() + 1);
    entry.state.store(kArmed, std::memory_order_release);
    return slot;
  }
  return -1;
}

void Disarm(int& slot) {
  if (slot >= 0) pending[slot].state.store(kFree, std::memory_order_release);
  slot = -1;
}

// The signals above wait, in this thread, while a named temporary and its entry in
// the table change together: a signal then finds either both or neither.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kCleanedUpOn) sigaddset(&set, signal);
    ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalsHeld() {
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    errno = error;
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace

[[noreturn]] void OutputFile::Fail(int error) const { Fail(std::strerror(error)); }

[[noreturn]] void OutputFile::Fail(const std::string& reason) const {
  throw Exception("Cannot save " + BytesText(shown_) + ": " + reason);
}

OutputFile::OutputFile(const std::string& path) : shown_(path == "-" ? "standard output" : path) {
  InstallHandlers(false);
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    stream_ = true;
    return;
  }
  if (path.empty()) Fail(ENOENT);
  Open(AT_FDCWD, path);
}

OutputFile::OutputFile(const OutputFile& beside, const std::string& name)
    : shown_(FolderPart(beside.resolved_) + name) {
  InstallHandlers(false);
  if (beside.folder_ < 0 || name.empty() || name.find('/') != std::string::npos) Fail(EINVAL);
  Open(beside.folder_, name);
  if (!resolved_.empty() && !resolved_.starts_with('/'))
    resolved_ = FolderPart(beside.resolved_) + resolved_;
}

void OutputFile::Open(int base, const std::string& path) {
  try {
    // Follow the links one by one, as the kernel would, to the file that is to be replaced:
    // the link stays a link, its target gets the new contents. Each link's target is looked
    // up from the folder the link is in, and the last folder is the one the file is made in.
    std::string target = path;
    resolved_ = path;
    struct stat status;
    bool exists = false;
    for (int hop = 0;; ++hop) {
      const int error = OpenFolder(hop == 0 ? base : folder_, target);
      if (error == ENOENT && hop > 0) Fail("not writing through dangling symbolic link");
      if (error != 0) Fail(error);
      if (::fstatat(folder_, name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) Fail(errno);
        if (hop > 0) Fail("not writing through dangling symbolic link");
        break;
      }
      if (!S_ISLNK(status.st_mode)) {
        exists = true;
        break;
      }
      if (IsOwnDescriptorFolder(folder_)) {
        // An open descriptor (/dev/stdout, /dev/fd/N): written into as standard output is.
        fd_ = DescriptorNumber(name_);
        if (fd_ < 0 || ::fcntl(fd_, F_GETFD) < 0) Fail(fd_ < 0 ? ENOENT : errno);
        stream_ = true;
        break;
      }
      if (hop == kMaxLinks) Fail(ELOOP);
      RefusePlantedLink(status);
      std::string next(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : PATH_MAX),
                       '\0');
      const ssize_t length = ::readlinkat(folder_, name_.c_str(), next.data(), next.size());
      if (length < 0) Fail(errno);
      next.resize(static_cast<std::size_t>(length));
      // A relative target is looked up from the link's folder, already open.
      target = next.starts_with('/') ? next : "./" + next;
      resolved_ = next.starts_with('/') ? next : FolderPart(resolved_) + next;
    }
    if (stream_) {
      ::close(folder_);
      folder_ = -1;
      resolved_.clear();
      return;
    }
    if (exists && S_ISDIR(status.st_mode)) Fail(EISDIR);
    if (exists && !S_ISREG(status.st_mode)) {
      OpenStream(status);
      return;
    }
    // Nothing can be made in a process's descriptor folder: a number that is not open there
    // is no file.
    if (!exists && IsOwnDescriptorFolder(folder_)) Fail(ENOENT);
    if (exists) {
      old_ = status;
      replacing_ = true;
      RefuseStickyFolder();
    }
    OpenTemporary();
  } catch (...) {
    Close();
    throw;
  }
}

int OutputFile::OpenFolder(int base, const std::string& path) {
  name_ = BaseName(path);
  if (name_.empty() || name_ == "." || name_ == "..") {
    // A name that can only be a folder ("x/", "x/."): never a file to replace.
    struct stat status;
    if (::fstatat(base, path.c_str(), &status, 0) != 0) return errno;
    return S_ISDIR(status.st_mode) ? EISDIR : ENOTDIR;
  }
  int folder;
  do {
    folder = ::openat(base, Directory(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (folder < 0 && errno == EINTR);
  const int error = errno;
  if (folder_ >= 0) ::close(folder_);
  folder_ = folder;
  return folder < 0 ? error : 0;
}

void OutputFile::RefusePlantedLink(const struct stat& link) const {
  // The kernel's protected_symlinks rule, kept even where the kernel is not asked to: in a
  // sticky world-writable folder (/tmp) a link is followed only by its owner or when it
  // belongs to the folder's owner, so that nobody can plant a link to another user's file.
  struct stat folder;
  if (::fstat(folder_, &folder) != 0) Fail(errno);
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  if (shared && link.st_uid != ::geteuid() && link.st_uid != folder.st_uid)
    Fail("not following a symbolic link that another user owns in a shared folder");
}

void OutputFile::RefuseStickyFolder() const {
  // In a sticky folder only the file's owner, the folder's owner or a process with
  // CAP_FOWNER may replace a file: said now rather than at the rename, after the render.
  struct stat folder;
  if (::fstat(folder_, &folder) != 0) Fail(errno);
  const uid_t user = ::geteuid();
  if ((folder.st_mode & S_ISVTX) && old_.st_uid != user && folder.st_uid != user &&
      !HasCapability(CAP_FOWNER))
    Fail(EPERM);
}

void OutputFile::OpenStream(const struct stat& examined) {
  // A device, a pipe or a socket: written into, never replaced by a file. Opened in the
  // folder examined, without following a link, and only if it is still the file examined.
  do {
    fd_ = ::openat(folder_, name_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) Fail(errno);
  owned_ = true;
  struct stat opened;
  if (::fstat(fd_, &opened) != 0) Fail(errno);
  if (opened.st_dev != examined.st_dev || opened.st_ino != examined.st_ino)
    Fail("the file was replaced while it was being opened");
  ::close(folder_);
  folder_ = -1;
  stream_ = true;
  resolved_.clear();
}

void OutputFile::OpenTemporary() {
  // An unnamed file in the target's folder: nothing to clean up whatever ends the process.
  do {
    fd_ = ::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) OpenNamedTemporary();
  if (fd_ < 0) {
    // Linux refuses an unnamed file in a folder removed since it was opened with EPERM; the
    // reason is that the folder is gone, as a named file or the commit would say.
    const int error = errno;
    struct stat folder;
    if (error == EPERM && ::fstat(folder_, &folder) == 0 && folder.st_nlink == 0) Fail(ENOENT);
    Fail(error);
  }
  owned_ = true;
  if (replacing_) KeepOwnerAndMode();
}

void OutputFile::OpenNamedTemporary() {
  // A file system without unnamed files: a short name, so that any name that can be created
  // can be replaced, made and put in the signal handlers' table together.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name;
    if (!TemporaryName(name)) return;
    const SignalsHeld held;
    do {
      fd_ =
          ::openat(folder_, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ >= 0) {
      temporary_ = name;
      pending_ = Arm(folder_, name);
      return;
    }
    if (errno != EEXIST) return;
  }
}

void OutputFile::KeepOwnerAndMode() {
  struct stat made;
  if (::fstat(fd_, &made) != 0) Fail(errno);
  if (made.st_uid != old_.st_uid || made.st_gid != old_.st_gid) {
    // The owner and group first (a change of owner clears set-user-ID bits), then the mode.
    // Only a privileged caller may give a file away: anyone else keeps the new file as their
    // own, in the old group where they belong to it (EPERM; EINVAL where the owner has no
    // name in this user namespace). Any other failure is the file system's, and reported.
    if (::fchown(fd_, old_.st_uid, old_.st_gid) != 0) {
      if (errno != EPERM && errno != EINVAL)
        Fail(std::string("cannot keep the owner of the file it replaces: ") + std::strerror(errno));
      if (::fchown(fd_, static_cast<uid_t>(-1), old_.st_gid) != 0 && errno != EPERM &&
          errno != EINVAL)
        Fail(std::string("cannot keep the group of the file it replaces: ") + std::strerror(errno));
    }
  }
  // The new file is the caller's: its mode can always be set, and a file that cannot take
  // the old one's (a private file's, say) must not replace it.
  if (::fchmod(fd_, old_.st_mode & 07777) != 0)
    Fail(std::string("cannot keep the mode of the file it replaces: ") + std::strerror(errno));
}

OutputFile::~OutputFile() { Close(); }

void OutputFile::Close() {
  if (!temporary_.empty()) ::unlinkat(folder_, temporary_.c_str(), 0);
  temporary_.clear();
  Disarm(pending_);
  if (owned_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
}

void OutputFile::Write(const char* data, std::size_t size) {
  if (const int error = WriteAll(fd_, data, size)) {
    // EFBIG is also a file system's largest file (vfat's 4 GiB): that one keeps its own words.
    struct rlimit limit {};
    if (error == EFBIG && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      Fail("file size limit reached");
    Fail(error);
  }
}

void OutputFile::Commit() {
  if (stream_) return;
  if (committed_) Fail(EBADF);
  if (replacing_) {
    // Writing clears set-user-ID and set-group-ID bits: they go back on now.
    struct stat written;
    if (::fstat(fd_, &written) != 0) Fail(errno);
    if ((written.st_mode & 07777) != (old_.st_mode & 07777) &&
        ::fchmod(fd_, old_.st_mode & 07777) != 0)
      Fail(std::string("cannot keep the mode of the file it replaces: ") + std::strerror(errno));
  }
  if (::fdatasync(fd_) != 0) Fail(errno);
  {
    const SignalsHeld held;
    if (temporary_.empty()) {
      // Give the unnamed file a short name beside the target, then rename it over the target.
      const std::string source = "/proc/self/fd/" + std::to_string(fd_);
      for (int attempt = 0;; ++attempt) {
        std::string name;
        if (!TemporaryName(name)) Fail(errno);
        int linked = ::linkat(AT_FDCWD, source.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
          // No /proc: the direct way, which needs privilege.
          linked = ::linkat(fd_, "", folder_, name.c_str(), AT_EMPTY_PATH);
        if (linked == 0) {
          temporary_ = name;
          pending_ = Arm(folder_, name);
          break;
        }
        if (errno != EEXIST || attempt == 100) Fail(errno);
      }
    }
    if (::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0) Fail(errno);
    temporary_.clear();
    Disarm(pending_);
  }
  committed_ = true;
  SyncFolder();
}

void OutputFile::SyncFolder() const {
  // The rename is the folder's change: synced too, so that the new file survives a crash.
  // A folder this user may write but not read cannot be opened to sync, and some file
  // systems sync no folders: then the kernel's own writeback is all there is.
  int folder;
  do {
    folder = ::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (folder < 0 && errno == EINTR);
  if (folder < 0) {
    if (errno == EACCES) return;
    Fail(errno);
  }
  const int synced = ::fsync(folder);
  const int error = errno;
  ::close(folder);
  if (synced != 0 && error != EINVAL && error != EROFS && error != EOPNOTSUPP) Fail(error);
}

bool OutputFile::IsStream() const { return stream_; }
