// File helpers every layer shares: whole writes, folders with their parents,
// whole reads sized up front, and atomic replacement of a file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/files_read.h"

namespace kavra {

// Writes all of `data` to `fd`, going on after interruptions and short
// writes. Errors are "write" operating-system errors naming `name`.
Error writeAll(int fd, std::string_view data, const std::string& name);

// Creates `dir` and every missing parent with `mode` (less the umask);
// folders that exist are left as they are, anything else in the way is an
// error. With `exact`, each folder it creates gets `mode` whatever the umask.
Error makeDirs(const std::string& dir, mode_t mode, bool exact = false);

// Everything but the last element of `path`, cleaned; "." for a bare name.
std::string parentDir(const std::string& path);

// readFile(path, data, spare): the whole file into a string, in files_read.h.

// Receives a file's content one piece after another.
using PieceSink = std::function<Error(std::string_view)>;

// Replaces the file at `path` whole with `data`: missing parents created
// 0700 (existing ones left alone); a temporary file beside it, named
// `path` + ".tmp-" + a suffix unique to this write, created 0600, written
// and flushed to disk, renamed over the target; then the directory synced.
// On failure the target is untouched and the temporary file removed.
Error writeFileAtomic(const std::string& path, std::string_view data);
// The same, with the content written by `produce` through the sink it is given.
Error writeFileAtomic(const std::string& path,
                      const std::function<Error(const PieceSink&)>& produce);

// Whether a file of `bytes` bytes can be written at `path` now, without
// writing it: the folder is made when missing (0700, as writeFileAtomic
// would), its disk must have room for the file twice over, and a temporary
// file of that size beside it is written, flushed and removed again. The
// error is that of the step that failed; too little room is ENOSPC.
Error tryWrite(const std::string& path, size_t bytes);

// Removes the file at `path`; one that is already gone is no error.
Error removeFile(const std::string& path);

// An advisory lock on a file of our own, shared by every process that takes
// the same path (flock): taken without waiting, held until this object goes
// or the process ends, whichever comes first.
class FileLock {
 public:
  enum class State { kHeld, kBusy, kFailed };

  // Opens `path`, created owner-only (0600) when missing and never through
  // a symbolic link, and tries to lock it. kBusy: another open file holds
  // it; kFailed: the file could not be opened or locked.
  static FileLock tryTake(const std::string& path);

  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock();

  State state() const { return state_; }

 private:
  int fd_ = -1;
  State state_ = State::kFailed;
};

}  // namespace kavra
