// File helpers every layer shares: whole writes, folders with their parents,
// whole reads sized up front, and atomic replacement of a file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/fd.h"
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
// and flushed to disk, renamed over the target; then the directory synced
// (at the end of the thread's DirSyncBatch, when one is open).
// On failure the target is untouched and the temporary file removed.
// Nothing else in the folder is touched: a write killed between its steps
// leaves its temporary file, which only sweepStaleTemps removes.
Error writeFileAtomic(const std::string& path, std::string_view data);
// The same, with the content written by `produce` through the sink it is given.
Error writeFileAtomic(const std::string& path,
                      const std::function<Error(const PieceSink&)>& produce);

// Removes the temporary files (a name, ".tmp-" and six letters or digits)
// that writes killed between their steps left in `dir`, once ten minutes
// old; at most once every few minutes per folder. Such names are common to
// many programs: only those whose name before ".tmp-" is one `ours` accepts.
void sweepStaleTemps(const std::string& dir, bool (*ours)(std::string_view name));

// How far a replacement goes to survive a crash of the machine. kDurable:
// the content reaches the disk before the rename (so a crash leaves the old
// file or the new one, never an empty one) and the rename itself is made
// durable. kVolatile: neither, for files that only matter while the process
// lives (a crash may leave the old file, the new one or an empty one).
enum class Durability { Durable, Volatile };
Error writeFileAtomic(const std::string& path,
                      const std::function<Error(const PieceSink&)>& produce, Durability durability);

// While one is open in a thread, the durable replacements of that thread
// sync each folder they renamed in once, when the batch is flushed or ends,
// instead of once per file: a pass that rewrites a thousand files beside one
// configuration syncs that folder once. Until then a crash may undo a
// rename (never tear a file): the old whole file is found again. Batches do
// not nest; an inner one is inert and the outer one syncs.
class DirSyncBatch {
 public:
  DirSyncBatch();
  ~DirSyncBatch();
  DirSyncBatch(const DirSyncBatch&) = delete;
  DirSyncBatch& operator=(const DirSyncBatch&) = delete;

  // Syncs the folders renamed in so far; the first error, all tried.
  Error flush();

 private:
  std::set<std::string> dirs_;
  bool outer_ = false;
};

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
  enum class State { Held, Busy, Failed };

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
  Fd fd_;
  State state_ = State::Failed;
};

}  // namespace kavra
