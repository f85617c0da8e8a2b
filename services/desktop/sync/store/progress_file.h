// The progress of a pass under way, shared with other processes: while a
// pass runs longer than a moment, the process that runs it writes a small
// file beside the folder's state file about once a second, and removes it
// when the folder is done, so that `status` elsewhere can show it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "base/mutex.h"
#include "sync/store/progress.h"

namespace kavra {

class ProgressFile {
 public:
  ProgressFile(Progress& progress, std::string configPath);
  ~ProgressFile();
  ProgressFile(const ProgressFile&) = delete;
  ProgressFile& operator=(const ProgressFile&) = delete;

 private:
  void loop() EXCLUDES(mu_);
  void drop();

  Progress& progress_;
  const std::string configPath_;
  std::string written_;  // the folder whose file exists; loop thread only
  Mutex mu_;
  std::condition_variable_any wake_;
  bool stop_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

// The file's text: the writer's process id, the time of writing (Unix
// seconds) and the snapshot.
std::string encodeProgressFile(int64_t pid, int64_t unixSeconds, const ProgressSnapshot& s);

// The snapshot part of a progress file (as JSON text) when the file is fresh,
// written less than `maxAgeSeconds` before `nowUnixSeconds`; "" otherwise
// (no file, a damaged one, or one left behind by a process that ended).
std::string freshProgress(std::string_view fileText, int64_t nowUnixSeconds, int64_t maxAgeSeconds);

// A progress file not rewritten for this long was left by a process that ended.
inline constexpr int64_t kProgressMaxAge = 10;

// The pass of `folderID` under way in any process on this configuration, as
// its snapshot's JSON; "" when none runs, or when the file was written by
// the process `ownPid` (a reader that knows its own passes better).
std::string folderProgress(const std::string& configPath, const std::string& folderID,
                           int64_t nowUnixSeconds, int64_t ownPid = 0);

}  // namespace kavra
