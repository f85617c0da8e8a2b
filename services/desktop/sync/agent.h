// The sync engine's façade: pairing folders, sync passes, the pass loop,
// the settings in force and leaving a folder, each handed to a part of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/mutex.h"
#include "base/timeutil.h"
#include "platform/folder_lock.h"
#include "sync/folder_summary.h"
#include "sync/hold.h"
#include "sync/log_codes.h"
#include "sync/net/client.h"
#include "sync/net/http.h"
#include "sync/pass_control.h"
#include "sync/pass_loop.h"
#include "sync/pass_records.h"
#include "sync/scan/scan.h"
#include "sync/settings_service.h"
#include "sync/store/account.h"
#include "sync/store/config_files.h"
#include "sync/store/policy.h"
#include "sync/store/prefs.h"
#include "sync/store/progress.h"
#include "sync/store/settings.h"
#include "sync/warm.h"

namespace kavra {

// The outcome of one folder's sync. Lives in memory only.
struct Result {
  bool Sent = false;
  int64_t Wanted = 0;
  int64_t Uploaded = 0;
  int64_t Failed = 0;
  std::string Note;
  // Files the list's limit left out (the newest kMaxEntries go).
  int64_t OverLimit = 0;
};

// Who holds a folder's machine-wide lock (kFolderHeld) in words:
// "kullanıcı deniz, işlem 4242, program kavra-desktop", as much as is known.
std::string holderWords(const LockHolder& holder);
// What `status` and the window say of such a folder: the log line's words
// after the folder's name.
std::string heldElsewhereText(const LockHolder& holder);

// A log sink: receives each formatted message (without a trailing newline).
using LogFunc = std::function<void(const std::string& message)>;
// A log sink that keeps more than the text: the kind of event and its folder.
using LogEventFunc = std::function<void(const std::string& message, const LogEvent& event)>;
using ResultFunc = std::function<void(const Folder&, const Result&, const Error&)>;

// What Once did: a pass started or finished, or none started because the
// preferences pause passes. Held: Run's hold changed (Agent::hold), told on
// Run's thread between passes.
enum class PassEvent { Started, Finished, Paused, Held };
using PassFunc = std::function<void(PassEvent)>;

// One per process, shared by reference: the façade over the agent's parts
// (sync/connect.h, sync/folder_pass.h, sync/pass_loop.h, sync/pass_records.h,
// sync/folder_summary.h, sync/settings_service.h).
// Lock order: running_ before settings_ and the settings service's locks;
// nothing takes running_ while holding any of them.
class WarmFolders;

class Agent {
 public:
  Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  std::string ConfigPath;
  // Running as the system service (`--system`): reading with more rights
  // than the folders' owners have, it holds each folder to its owner's
  // (sync/root_check.h RootRules, platform/dir.h Reader).
  bool Service = false;
  std::shared_ptr<HttpClient> HTTP;  // tests only: time limits, test certificates
  std::function<Time()> Now;         // absent: the wall clock
  Duration Refresh{0};
  LogFunc Logf;
  LogEventFunc LogTo;   // when set, takes every line in place of Logf
  ResultFunc OnResult;  // called on the pass's thread, running_ held
  PassFunc OnPass;      // called on the pass's thread, running_ held
  // The administrator's policy (sync/store/policy.h).
  std::string PolicyPath = policyPath();
  // Where the machine-wide folder locks are kept; empty: the machine's own
  // lock folder (platform/folder_lock.h).
  std::vector<std::string> MachineLockDirs;
  // What the pass under way is doing; any thread may take a snapshot.
  kavra::Progress Progress;
  // Proof of life for a watchdog, set before the first pass: called by Run's
  // loop at least every AliveEvery while it waits, and while a pass runs by
  // the requests' own loop (about once a second whether or not bytes move),
  // at most once per AliveEvery. A pass that hangs stops the calls; a long
  // upload does not. AliveEvery 0: never called.
  std::function<void()> OnAlive;
  Duration AliveEvery{0};

  // Load, change, save the configuration under settings_.
  Error updateConfig(const std::function<Error(Config&)>& fn) EXCLUDES(settings_);
  Time now() const;
  // Logs a line of the kind `format` (sync/log_codes.h): one of the named
  // constants there, never a format made on the spot.
  template <class... Args>
  void logf(const LogFormat& format, const Args&... args) const {
    if (LogTo || Logf) emitLog(format, goFormat(format.format, {FmtArg(args)...}));
  }
  template <class... Args>
  void logf(LogFormat&& format, const Args&... args) const = delete;

  Expected<Folder> Connect(const std::string& server, const std::string& code,
                           const std::string& folder);
  // Whether the folder at the absolute path `folder` may be connected, told
  // before any code is spent (by Connect, and by `connect --from` for every
  // row before the first): not the folder of our own files, not a connected
  // folder under another path (the same directory through a link), not
  // inside or above a connected folder. Connecting a folder again by its
  // own path is allowed.
  Error MayConnect(const std::string& folder) const;
  // One pass over every folder that is not revoked.
  Error Once() EXCLUDES(running_);
  // Passes until `stop` is requested; the wait between passes is cut short
  // by a stop, a pass under way only by StopNow. Errors go to the log.
  void Run(std::stop_token stop, Duration interval) {
    keepWarm_ = true;
    loop_.run(stop, interval);
  }
  // A pass as soon as may be, from the loop of this process's Run: a pass
  // under way is followed by one more, and any number of calls before that
  // one begins make one. False when no Run loop is going (nothing done).
  bool SyncSoon() { return loop_.syncSoon(); }
  // How often Run's wait looks at the preferences file (one stat): a
  // change there (`resume` in another process) starts a pass at once.
  static constexpr Duration kPrefsLook = PassLoop::kPrefsLook;
  // Cuts the pass under way within a second or so, from any thread: the
  // upload in flight is cut, nothing is counted or logged as failed, the
  // state files stay as they were and the folders after it are left for
  // the next run. Later passes of this process are cut likewise.
  void StopNow() { control_.stop(StopReason::Interrupted); }
  // What keeps Run from starting passes, as it last looked: no network, or
  // a metered one with pause_on_metered set. None outside Run.
  Hold hold() const { return loop_.hold(); }
  // The preferences that decide the hold changed: Run looks again at once
  // when the hold would change (a pass starts when it ends). Any thread.
  void recheckHold() { loop_.recheckHold(); }
  Error Remove(const std::string& folderID);

  Client client(const Folder& folder) const;
  // HTTP when set, else a client of this process whose requests take the
  // proxy and authorities of the settings beside ConfigPath (sync/net/proxy.h).
  std::shared_ptr<HttpClient> http() const EXCLUDES(httpMu_);

  // The folder's summary. Its state part comes from what this process last
  // wrote while the file there is still that one, otherwise from the file,
  // whose records are counted, never kept (loadStateSummary).
  FolderSummary summary(const Folder& folder, SummaryParts parts = SummaryParts::State) {
    return summaries_.summary(ConfigPath, folder, parts);
  }
  // Who holds the folder's machine-wide lock now (platform/folder_lock.h),
  // asked without taking it, when it is not a pass of this configuration:
  // while it is held, every pass of ours leaves the folder. Nothing when it
  // is free, ours, or this system cannot tell.
  std::optional<LockHolder> heldElsewhere(const Folder& folder) const;

  // Pauses the passes of every process on this configuration: for `span`
  // when given (more than 0), else until resumed. A pass under way
  // finishes. Returns the end of the pause, the zero time for one until
  // resumed.
  Expected<Time> Pause(std::optional<Duration> span);
  // Ends a pause; the next pass runs as usual.
  Error Resume();

  // The settings in force now, the policy, and the one way to change the
  // preferences: SettingsService (sync/settings_service.h).
  SettingsInForce settings() { return inForce_.settings(); }
  // The preferences as they hold now: settings().prefs.
  Preferences preferences() { return settings().prefs; }
  Policy policy() { return inForce_.policy(); }
  Error mayChange(std::string_view setting) { return inForce_.mayChange(setting); }
  Error updatePreferences(const std::function<void(Preferences&)>& fn) {
    return inForce_.update(fn);
  }

 private:
  void emitLog(const LogFormat& format, const std::string& message) const;

  // One folder's pass (sync/folder_pass.h), with memory running out turned
  // into the folder's error.
  Partial<Result> syncGuarded(const Folder& folder) REQUIRES(running_);
  // The pass of one folder of Once, its locks taken, its result reported;
  // false when the pass was cut and the folders after it are left.
  // `revoked` gains the folder when the server refused its token.
  bool passFolder(const Folder& folder, std::map<std::string, std::string>& revoked)
      REQUIRES(running_);
  // The account, the history, the log and OnResult told of a folder's pass.
  void reportFolder(const Folder& folder, Partial<Result>& synced,
                    std::map<std::string, std::string>& revoked) REQUIRES(running_);
  // Folder ID -> the token the server refused: those folders are marked
  // revoked, unless connected again meanwhile.
  Error markRevoked(const std::map<std::string, std::string>& revoked);
  // Whether the preferences pause passes now; logs the change of state.
  bool pausedNow() REQUIRES(running_);
  // Logs that a folder's pass was cut by a pause or StopNow.
  void reportStopped(const Folder& folder) REQUIRES(running_);

  mutable Mutex httpMu_;
  mutable std::shared_ptr<HttpClient> routed_ GUARDED_BY(httpMu_);
  Mutex running_ ACQUIRED_BEFORE(settings_);
  Mutex settings_;
  bool pauseLogged_ GUARDED_BY(running_) = false;
  // The upload cap and the stop of the pass under way, shared with its requests.
  mutable PassControl control_;
  SettingsService inForce_{*this, control_};
  // What the folder's sync under way left out (its FolderPass fills it,
  // Once keeps it with the sync's error).
  SkipAccount account_ GUARDED_BY(running_);
  PassRecords records_ GUARDED_BY(running_){*this};
  // Folders whose files over the list's limit the log has told of, until
  // they are under it again.
  std::set<std::string> overLimitTold_ GUARDED_BY(running_);
  // Set by Run: from then on passes keep each folder's state and the
  // picture of its directories in memory.
  std::atomic<bool> keepWarm_{false};
  std::shared_ptr<WarmFolders> warm_;  // touched only by a pass, running_ held
  WrittenSummaries summaries_;
  PassLoop loop_{*this};
};

template <class... Args>
void AgentPart::logf(const LogFormat& format, const Args&... args) const {
  agent_.logf(format, args...);
}

// A random version-4 UUID in its 36-character lower-case form.
std::string newUUID();

}  // namespace kavra
