// Scans of one folder repeated within one process, reading again only the
// directories that a change watch says have changed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/errors.h"
#include "base/timeutil.h"
#include "sync/scan/scan.h"
#include "sync/store/config_files.h"

namespace kavra {

class DirWatch;

// Gives for every scan exactly what scanFolder would give. Between scans it
// keeps what it saw of each directory: the names, the type and the status
// of each file, and what the walk leaves out there and why. A later scan reads again only the
// directories that the watch reported as changed (and any in which something could not be read);
// the settle time, future dates and the newest-files cut are judged afresh
// each time from the records. The whole folder is walked again at the first
// scan, whenever the watch lost track of anything, when the folder itself
// was replaced, and at least every `fullEvery`. Where there is no watch,
// where the folder lies on a file system whose changes cannot be trusted,
// or when the system has no watches left, it hands each scan to scanFolder;
// so it does with a scan that meets a failure of the moment (no memory, too
// many open files), which the full scanner then reports.
class FolderScanner {
 public:
  struct Options {
    // Makes the watch; absent means newDirWatch().
    std::function<std::unique_ptr<DirWatch>()> newWatch;
    std::chrono::steady_clock::duration fullEvery = std::chrono::minutes(10);
    // Told once when the system's limit of watches is reached.
    std::function<void(const std::string& message)> log;
  };

  // How a scan was made.
  enum class Mode {
    Cold,       // handed to scanFolder
    Full,       // the whole folder walked again
    Partial,    // some directories read again, every record judged afresh
    Unchanged,  // nothing changed: the previous result as it was
  };

  FolderScanner();
  explicit FolderScanner(Options options);
  ~FolderScanner();
  FolderScanner(const FolderScanner&) = delete;
  FolderScanner& operator=(const FolderScanner&) = delete;

  // What scanFolder(root, previous, now, watch) gives, the account of what
  // it leaves out and the hashing it tells included. `previousIsLast`
  // promises that `previous` is exactly the record table the last scan
  // returned.
  Expected<ScanOutput> scan(const std::string& root, FileTable previous, const Time& now,
                            bool previousIsLast, const ScanWatch& watch = {});
  // The same with the scan's options; a change of them walks the whole folder.
  Expected<ScanOutput> scan(const std::string& root, FileTable previous, const Time& now,
                            bool previousIsLast, const ScanWatch& watch,
                            const ScanOptions& options);

  Mode lastMode() const;
  // Whether every path in the last result is valid UTF-8. (The state file
  // writes other bytes as U+FFFD, so such a table does not read back as it was.)
  bool namesValid() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavra
