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
#include <optional>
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

// The lock file's name of the folder whose status is `root`.
std::string lockName(const struct stat& root) {
  char name[96];
  std::snprintf(name, sizeof name, "kavra-desktop-%jx-%ju.lock",
                static_cast<uintmax_t>(root.st_dev), static_cast<uintmax_t>(root.st_ino));
  return name;
}

const std::vector<std::string>& machineLockDirs() {
  static const std::vector<std::string> kMachine = {"/run/lock", "/var/lock", "/tmp"};
  return kMachine;
}

#if defined(__linux__)
// Whether the kernel's table of locks has a whole-file lock on the file of
// status `st`, and by which process (0 when held in another process
// namespace); nothing when it has none.
std::optional<pid_t> lockEntry(const struct stat& st) {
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
    return end && *end == '\0' && value > 0 ? static_cast<pid_t>(value) : 0;
  }
  return std::nullopt;
}

// The process holding a lock on the file open at `fd`; 0 when not found.
pid_t lockOwner(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  return lockEntry(st).value_or(0);
}

// What this machine tells of process `pid`: its user and program.
LockHolder processHolder(pid_t pid) {
  LockHolder h;
  h.pid = pid;
  if (pid <= 0) return h;
  const std::string proc = "/proc/" + std::to_string(pid);
  struct stat st {};
  if (::stat(proc.c_str(), &st) == 0) h.user = userName(st.st_uid);
  std::ifstream comm(proc + "/comm");
  std::getline(comm, h.program);
  return h;
}
#else
std::optional<pid_t> lockEntry(const struct stat&) { return std::nullopt; }
pid_t lockOwner(int) { return 0; }
LockHolder processHolder(pid_t pid) { return LockHolder{pid, "", ""}; }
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
  const std::string name = lockName(root);
  for (const std::string& dirPath : lockDirs.empty() ? machineLockDirs() : lockDirs) {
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
      lock.fd_ = std::move(fd);
      return lock;
    }
    if (errno != EWOULDBLOCK) continue;
    lock.state_ = State::Busy;
    lock.holder_ = processHolder(lockOwner(fd.get()));
    return lock;
  }
  lock.path_.clear();
  return lock;
}

// The lock file tryTake would use is the first in a usable folder that is a
// regular file; where it is missing, tryTake would make it there, so no one
// holds it.
std::optional<LockHolder> FolderLock::holderOf(const std::string& folder,
                                               const std::vector<std::string>& lockDirs) {
  struct stat root {};
  if (::stat(folder.c_str(), &root) != 0) return std::nullopt;
  const std::string name = lockName(root);
  for (const std::string& dirPath : lockDirs.empty() ? machineLockDirs() : lockDirs) {
    Fd dir(::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir || !safeLockDir(dir.get())) continue;
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return std::nullopt;
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    std::optional<pid_t> pid = lockEntry(st);
    if (!pid) return std::nullopt;
    return processHolder(*pid);
  }
  return std::nullopt;
}

pid_t fileLockHolder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return lockEntry(st).value_or(0);
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : fd_(std::move(other.fd_)),
      state_(std::exchange(other.state_, State::None)),
      holder_(std::move(other.holder_)),
      path_(std::move(other.path_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    fd_ = std::move(other.fd_);
    state_ = std::exchange(other.state_, State::None);
    holder_ = std::move(other.holder_);
    path_ = std::move(other.path_);
  }
  return *this;
}

// Closing the only descriptor of the open file releases its lock (fd_).
FolderLock::~FolderLock() = default;

}  // namespace kavra
