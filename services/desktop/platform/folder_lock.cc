// The machine-wide lock of a folder: a lock file per folder identity in a
// folder every user can reach, and who holds it.
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/dir.h"

namespace kavra {

namespace {

// Whether no other user can swap or remove what we create in the open
// folder `dir`: one only its owner (us or root) can write in, or a sticky
// folder, where only a file's owner can remove or rename it.
bool safeLockDir(int dir) {
  struct stat st {};
  if (::fstat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_mode & S_ISVTX) return true;
  const bool ownerOk = st.st_uid == ::geteuid() || st.st_uid == 0;
  return ownerOk && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens the lock file `name` in `dir`: an existing one for reading (a lock
// file another user made cannot be written by us, and need not be), or a
// new one made readable by all. Never through a link, never a named pipe
// or anything else but a regular file.
Fd openLockFile(int dir, const std::string& name) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      fd = ::openat(dir, name.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
      if (fd < 0 && errno == EEXIST) continue;  // made by another meanwhile
      if (fd >= 0) (void)::fchmod(fd, 0444);    // whatever the umask
    }
    if (fd < 0) return Fd();
    Fd held(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fd();
    return held;
  }
  return Fd();
}

#if defined(__linux__)
// The process holding a lock on the file open at `fd`, from the kernel's
// table of locks; 0 when not found (or held in another process namespace).
pid_t lockOwner(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  char key[64];
  std::snprintf(key, sizeof key, "%02x:%02x:%ju", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<uintmax_t>(st.st_ino));
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters have "->".
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, pid, file;
    fields >> number >> kind;
    if (kind == "->") continue;
    fields >> advisory >> mode >> pid >> file;
    if (kind != "FLOCK" || file != key) continue;
    char* end = nullptr;
    const long value = std::strtol(pid.c_str(), &end, 10);
    if (end && *end == '\0' && value > 0) return static_cast<pid_t>(value);
  }
  return 0;
}

std::string processUser(pid_t pid) {
  struct stat st {};
  const std::string proc = "/proc/" + std::to_string(pid);
  if (::stat(proc.c_str(), &st) != 0) return "";
  return userName(st.st_uid);
}
#else
pid_t lockOwner(int) { return 0; }
std::string processUser(pid_t) { return ""; }
#endif

}  // namespace

std::string userName(uid_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

FolderLock FolderLock::tryTake(const std::string& folder,
                               const std::vector<std::string>& lockDirs) {
  FolderLock lock;
  struct stat root {};
  if (::stat(folder.c_str(), &root) != 0) return lock;
  char name[96];
  std::snprintf(name, sizeof name, "kavra-desktop-%jx-%ju.lock",
                static_cast<uintmax_t>(root.st_dev), static_cast<uintmax_t>(root.st_ino));
  static const std::vector<std::string> kMachine = {"/run/lock", "/var/lock", "/tmp"};
  for (const std::string& dirPath : lockDirs.empty() ? kMachine : lockDirs) {
    Fd dir(::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir || !safeLockDir(dir.get())) continue;
    Fd fd = openLockFile(dir.get(), name);
    if (!fd) continue;
    int rc;
    do {
      rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    lock.path_ = dirPath + "/" + name;
    if (rc == 0) {
      lock.state_ = State::Held;
      lock.fd_ = fd.release();
      return lock;
    }
    if (errno != EWOULDBLOCK) continue;
    lock.state_ = State::Busy;
    lock.holder_.pid = lockOwner(fd.get());
    if (lock.holder_.pid > 0) lock.holder_.user = processUser(lock.holder_.pid);
    return lock;
  }
  lock.path_.clear();
  return lock;
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      state_(std::exchange(other.state_, State::None)),
      holder_(std::move(other.holder_)),
      path_(std::move(other.path_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    state_ = std::exchange(other.state_, State::None);
    holder_ = std::move(other.holder_);
    path_ = std::move(other.path_);
  }
  return *this;
}

// Closing the only descriptor of the open file releases its lock.
FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kavra
