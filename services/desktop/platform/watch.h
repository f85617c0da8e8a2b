// The change-watch seam: which directories of a folder changed since the
// last look. Each system implements it in watch_<system>.cc; where
// none exists yet, newDirWatch gives nothing and every pass walks the whole
// folder. docs/watching.md describes what an implementation must promise.
#pragma once

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace kavra {

// What happened since the last take().
struct WatchEvents {
  // Something was lost or cannot be pinned to a directory (the queue
  // overflowed, a file system was unmounted, the mount table changed):
  // nothing the watch says can be relied on until everything is read again.
  bool everything = false;
  // Directories whose entries, or whose entries' status, may have changed.
  std::vector<int> changed;
  // Directories that are no longer watched under the name they were added
  // with: removed, moved, or the watch dropped by the system.
  std::vector<int> lost;
};

class DirWatch {
 public:
  virtual ~DirWatch() = default;

  // Whether the file system holding the open directory `fd` reports every
  // change made to it (network and user-space file systems do not).
  virtual bool trusted(int fd) = 0;
  // Starts watching the directory at `path` (not following a final link).
  // Returns its id, or -1 with the system's error code in `error`; ENOSPC
  // means the system's limit of watches is reached.
  virtual int add(const std::string& path, int& error) = 0;
  // Starts watching the file at `path` (not following a final link) for a
  // change of its status that its directory's watch does not report: its
  // link count (a name given to it outside the folder). Its events come as
  // `changed` under the returned id; its removal as `lost`. -1 with the
  // error code where files cannot be watched one by one.
  virtual int addFile(const std::string& path, int& error) {
    (void)path;
    error = ENOSYS;
    return -1;
  }
  // Stops watching `id`. Ids that are no longer watched are ignored.
  virtual void remove(int id) = 0;
  // Everything reported since the last call; never waits.
  virtual WatchEvents take() = 0;
  // Names the folder the watch is for, so that a change elsewhere (a mount
  // that comes or goes outside it) need not ask for everything to be read
  // again. A watch never told its folder treats every such change as its own.
  virtual void forFolder(const std::string& root) { (void)root; }
};

// A new watch, or nullptr where this system has none (yet).
std::unique_ptr<DirWatch> newDirWatch();

}  // namespace kavra
