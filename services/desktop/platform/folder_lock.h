// One sender per folder on this machine: a lock every user's agent and the
// system service take before a pass over a folder, keyed by the folder's
// identity on its file system (device and inode), so that two users, or a
// user and the service, connected to one shared folder never send it at once.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"

namespace kavra {

// Who holds a folder's lock, as far as this machine tells: the process, its
// user's name and its program's name (empty when unknown).
struct LockHolder {
  pid_t pid = 0;
  std::string user;
  std::string program;
};

class FolderLock {
 public:
  enum class State {
    Held,  // ours until this object goes or the process ends
    Busy,  // another process holds it; holder() says who
    None,  // no lock could be had here (no usable folder, the folder gone)
  };

  // Tries, without waiting, to lock the folder at `folder` in the first of
  // `lockDirs` that is usable; with none given, the machine's own
  // (/run/lock, /var/lock, /tmp). A lock folder is used only when it is a
  // real directory (no link) that is either owned by the user or by root and
  // writable only by its owner, or world-writable with the sticky bit, so
  // that no other user can swap the lock file. The lock file is
  // "kavra-desktop-<device>-<inode>.lock", created readable by all (any user
  // may lock a file it can only read) and never opened through a link or as
  // anything but a regular file.
  static FolderLock tryTake(const std::string& folder,
                            const std::vector<std::string>& lockDirs = {});

  // Who holds the folder's lock now, learnt without taking it (a probe that
  // took it, however briefly, could make a pass starting meanwhile leave the
  // folder): nothing when it is free, or when this system cannot tell
  // (only Linux's table of locks names holders).
  static std::optional<LockHolder> holderOf(const std::string& folder,
                                            const std::vector<std::string>& lockDirs = {});

  FolderLock() = default;
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  State state() const { return state_; }
  const LockHolder& holder() const { return holder_; }
  // The lock file's path; empty for kNone.
  const std::string& path() const { return path_; }

 private:
  Fd fd_;
  State state_ = State::None;
  LockHolder holder_;
  std::string path_;
};

// The user name of `uid`, or its number when it has none.
std::string userName(uid_t uid);

// The process that holds a whole-file lock (flock) on the file at `path`
// (never followed when a link); 0 when none does or it cannot be told.
pid_t fileLockHolder(const std::string& path);

}  // namespace kavra
