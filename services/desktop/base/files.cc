// File helpers: whole writes, folders, sized reads, atomic replacement.
#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <utility>

#include "base/mutex.h"
#include "base/pathutil.h"

namespace kavra {

Error writeAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osError("write", name, errno);
    if (n == 0) return osError("write", name, EIO);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string parentDir(const std::string& path) {
  size_t slash = path.rfind('/');
  return cleanPath(slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
}

Error makeDirs(const std::string& dir, mode_t mode, bool exact) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return osError("mkdir", dir, ENOTDIR);
  }
  std::string parent = cleanPath(dir + "/..");
  if (parent != dir && parent != "." && parent != "/") {
    if (Error err = makeDirs(parent, mode, exact)) return err;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    int code = errno;
    // Someone else may have made it meanwhile.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return osError("mkdir", dir, code);
  }
  if (exact) (void)::chmod(dir.c_str(), mode);
  return {};
}

namespace {

// Writes what `produce` gives into a new file named `path` + ".tmp-" + a
// random suffix, created 0600, and, when `durable`, forces it to stable
// storage. On failure the file is gone.
Expected<std::string> writeTemp(const std::string& path,
                                const std::function<Error(const PieceSink&)>& produce,
                                bool durable) {
  std::string name = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return {{}, osError("open", path + ".tmp", errno)};
  Error err = produce([&](std::string_view piece) { return writeAll(fd, piece, name); });
  if (!err && ::fchmod(fd, 0600) != 0) err = osError("chmod", name, errno);
  if (!err && durable && ::fsync(fd) != 0) err = osError("sync", name, errno);
  if (::close(fd) != 0 && !err) err = osError("close", name, errno);
  if (err) {
    ::unlink(name.c_str());
    return {{}, err};
  }
  return {std::move(name), {}};
}

Error syncDir(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return osError("open", dir, errno);
  Error err;
  // Some file systems cannot sync a directory; nothing more can be done there.
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
    err = osError("sync", dir, errno);
  }
  fd.reset();
  return err;
}

// Whether `name` is a temporary file of one of our writes: a name, ".tmp-"
// and the six characters mkostemp puts in.
bool isTempName(std::string_view name) {
  if (name.size() < 12) return false;
  if (name.substr(name.size() - 11, 5) != ".tmp-") return false;
  for (char c : name.substr(name.size() - 6)) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// The folders whose renames a batch of this thread has yet to make durable.
thread_local std::set<std::string>* pendingDirs = nullptr;

// Temporary files that no live write can still own are ten minutes old.
// Listing the folder on every write would cost as much as the folder holds
// files, for every file written; so each folder is swept at its first sweep
// in this process and then at most every five minutes, whatever the number
// of files in it.
constexpr time_t kStaleAfter = 600;
constexpr auto kSweepEvery = std::chrono::minutes(5);

Mutex sweepMu;
std::map<std::string, std::chrono::steady_clock::time_point> sweptAt GUARDED_BY(sweepMu);

bool sweepDue(const std::string& dir) {
  const auto now = std::chrono::steady_clock::now();
  MutexLock lock(sweepMu);
  auto [it, fresh] = sweptAt.try_emplace(dir, now);
  if (fresh) return true;
  if (now - it->second < kSweepEvery) return false;
  it->second = now;
  return true;
}

}  // namespace

void sweepStaleTemps(const std::string& dir, bool (*ours)(std::string_view name)) {
  if (!sweepDue(dir)) return;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const time_t cutoff = ::time(nullptr) - kStaleAfter;
  while (struct dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (!isTempName(name) || !ours(name.substr(0, name.size() - 11))) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_mtime < cutoff) {
      ::unlinkat(::dirfd(d), e->d_name, 0);
    }
  }
  ::closedir(d);
}

Error writeFileAtomic(const std::string& path, std::string_view data) {
  return writeFileAtomic(path, [&](const PieceSink& put) { return put(data); });
}

Error writeFileAtomic(const std::string& path,
                      const std::function<Error(const PieceSink&)>& produce) {
  return writeFileAtomic(path, produce, Durability::Durable);
}

Error writeFileAtomic(const std::string& path,
                      const std::function<Error(const PieceSink&)>& produce,
                      Durability durability) {
  const std::string dir = parentDir(path);
  if (Error err = makeDirs(dir, 0700, true)) return err;
  const bool durable = durability == Durability::Durable;
  auto tmp = writeTemp(path, produce, durable);
  if (tmp.err) return tmp.err;
  if (::rename(tmp.value.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(tmp.value.c_str());
    return osError("rename", tmp.value + " " + path, code);
  }
  if (!durable) return {};
  // Within a batch the folder is synced once, when the batch ends.
  if (pendingDirs) {
    pendingDirs->insert(dir);
    return {};
  }
  return syncDir(dir);
}

DirSyncBatch::DirSyncBatch() {
  if (!pendingDirs) {
    pendingDirs = &dirs_;
    outer_ = true;
  }
}

Error DirSyncBatch::flush() {
  Error first;
  for (const std::string& dir : dirs_) {
    Error err = syncDir(dir);
    if (err && !first) first = err;
  }
  dirs_.clear();
  return first;
}

DirSyncBatch::~DirSyncBatch() {
  (void)flush();
  if (outer_) pendingDirs = nullptr;
}

Error tryWrite(const std::string& path, size_t bytes) {
  const std::string dir = parentDir(path);
  if (Error err = makeDirs(dir, 0700, true)) return err;
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) == 0 &&
      static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < 2ULL * bytes) {
    return osError("write", path, ENOSPC);
  }
  const std::string filler(bytes, '\0');
  auto tmp = writeTemp(
      path, [&](const PieceSink& put) { return put(filler); }, true);
  if (tmp.err) return tmp.err;
  ::unlink(tmp.value.c_str());
  return {};
}

Error removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return osError("remove", path, errno);
}

FileLock FileLock::tryTake(const std::string& path) {
  FileLock lock;
  lock.fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.fd_) return lock;
  int rc;
  do {
    rc = ::flock(lock.fd_.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    lock.state_ = State::Held;
  } else {
    lock.state_ = errno == EWOULDBLOCK ? State::Busy : State::Failed;
    lock.fd_.reset();
  }
  return lock;
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::move(other.fd_)), state_(std::exchange(other.state_, State::Failed)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    fd_ = std::move(other.fd_);
    state_ = std::exchange(other.state_, State::Failed);
  }
  return *this;
}

// Closing the only descriptor of the open file releases its lock (fd_).
FileLock::~FileLock() = default;

}  // namespace kavra
