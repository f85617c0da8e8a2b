// The program's presence outside its window: the tray icon's state and the
// desktop notifications, decided from the passes' results. No window system
// here; the shell shows what this decides.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/mutex.h"
#include "sync/agent.h"
#include "sync/store/config_files.h"
#include "window/shell.h"

namespace kavra {

// Passes failed in a row before the user is told.
inline constexpr int kFailuresToNotice = 3;

// Thread-safe: results arrive on the passes' threads, the rest anywhere.
class Presence {
 public:
  // The folders that the configuration holds when the window starts: those
  // that have synced before are not new, revoked ones need attention.
  // Their summaries come from `agent`.
  void seed(const Config& cfg, Agent& agent);
  // Forgets folders that the configuration no longer holds and takes the
  // revocations it shows.
  void keepOnly(const Config& cfg);

  // One folder's result; the notices that it calls for (at most two: one of
  // the pass, one of the files over the list's limit).
  std::vector<Notice> result(const Folder& folder, const Result& result, const Error& err);
  // A pass starts or finishes, or none started because of a pause.
  void pass(PassEvent event);
  // The user paused or resumed from this window.
  void setPaused(bool paused);
  // A pass of another process on this configuration is under way, or not.
  void setElsewhere(bool running);
  // What holds the background passes (no network, a metered one).
  void setHold(Hold hold);

  TrayState tray() const;
  bool paused() const;

 private:
  struct Mark {
    bool synced = false;   // a complete sync since the folder was connected
    bool revoked = false;  // told already, until it is connected again
    int failures = 0;      // failed passes in a row
    bool failNoticed = false;
    bool overLimitNoticed = false;  // until the folder is under the limit again
  };

  mutable Mutex mu_;
  std::map<std::string, Mark> folders_ GUARDED_BY(mu_);
  int running_ GUARDED_BY(mu_) = 0;
  bool paused_ GUARDED_BY(mu_) = false;
  bool elsewhere_ GUARDED_BY(mu_) = false;
  Hold hold_ GUARDED_BY(mu_) = Hold::None;
};

}  // namespace kavra
