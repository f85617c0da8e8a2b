// The sync engine: pairing folders, sync passes, the pass loop and leaving a folder.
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
#include "sync/hold.h"
#include "sync/log_codes.h"
#include "sync/net/client.h"
#include "sync/net/http.h"
#include "sync/pass_control.h"
#include "sync/scan/scan.h"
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

// What `status`, the tray and the window show of one folder: its state
// file's summary and, when asked for, the account of what its last pass did
// not send, with the error that ended that pass.
struct FolderSummary {
  StateSummary state;
  // Nothing when not asked for, or when no account could be read (none
  // written yet, or a damaged one).
  std::optional<SkipAccount> skipped;
};
enum class SummaryParts { State, StateAndAccount };

// The words of the line of a folder whose machine-wide lock another process
// holds (kFolderHeld), which heldElsewhereText shares.
inline constexpr std::string_view kHeldElsewhereLine = kFolderHeld.format;
// Who holds the lock in words: "kullanıcı deniz, işlem 4242, program
// kavra-desktop", as much as is known.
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

// One per process, shared by reference.
// Lock order: running_ before settings_ and prefs_; nothing takes running_
// while holding either.
class WarmFolders;
class HistoryWriter;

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
  void Run(std::stop_token stop, Duration interval);
  // A pass as soon as may be, from the loop of this process's Run: a pass
  // under way is followed by one more, and any number of calls before that
  // one begins make one. False when no Run loop is going (nothing done).
  bool SyncSoon();
  // How often Run's wait looks at the preferences file (one stat): a
  // change there (`resume` in another process) starts a pass at once.
  static constexpr Duration kPrefsLook = std::chrono::milliseconds(500);
  // Cuts the pass under way within a second or so, from any thread: the
  // upload in flight is cut, nothing is counted or logged as failed, the
  // state files stay as they were and the folders after it are left for
  // the next run. Later passes of this process are cut likewise.
  void StopNow() { control_.stop(StopReason::Interrupted); }
  // What keeps Run from starting passes, as it last looked: no network, or
  // a metered one with pause_on_metered set. None outside Run.
  Hold hold() const { return static_cast<Hold>(hold_.load()); }
  // The preferences that decide the hold changed: Run looks again at once
  // when the hold would change (a pass starts when it ends). Any thread.
  void recheckHold();
  Error Remove(const std::string& folderID);

  Client client(const Folder& folder) const;
  // HTTP when set, else a client of this process whose requests take the
  // proxy and authorities of the settings beside ConfigPath (sync/net/proxy.h).
  std::shared_ptr<HttpClient> http() const EXCLUDES(httpMu_);

  // The folder's summary. Its state part comes from what this process last
  // wrote while the file there is still that one, otherwise from the file,
  // whose records are counted, never kept (loadStateSummary).
  FolderSummary summary(const Folder& folder, SummaryParts parts = SummaryParts::State)
      EXCLUDES(summaryMu_);
  // Who holds the folder's machine-wide lock now (platform/folder_lock.h),
  // asked without taking it, when it is not a pass of this configuration:
  // while it is held, every pass of ours leaves the folder. Nothing when it
  // is free, ours, or this system cannot tell.
  std::optional<LockHolder> heldElsewhere(const Folder& folder) const;

  // Pauses the passes of every process on this configuration: for `span`
  // when given (more than 0), else until resumed. A pass under way
  // finishes. Returns the end of the pause, the zero time for one until
  // resumed.
  Expected<Time> Pause(std::optional<Duration> span) EXCLUDES(prefs_);
  // Ends a pause; the next pass runs as usual.
  Error Resume() EXCLUDES(prefs_);

  // The settings in force now (sync/store/settings.h): the preferences file
  // beside the configuration and the policy, both read afresh. A damaged
  // file counts as the defaults and is logged once until it changes.
  SettingsInForce settings() EXCLUDES(prefs_, policyMu_);
  // The preferences as they hold now: settings().prefs.
  Preferences preferences() EXCLUDES(prefs_, policyMu_);
  // The policy in force: an empty one when there is none, or when it cannot
  // be read (said once in the log, until it changes).
  Policy policy() EXCLUDES(policyMu_);
  // No error when users may change `setting` (one of kPolicySettings);
  // otherwise the error saying the policy sets it.
  Error mayChange(std::string_view setting) EXCLUDES(policyMu_);
  // Load (the defaults when missing or damaged), change, save; the new
  // upload cap applies at once, also to the upload under way, and a pause
  // cuts the pass under way.
  Error updatePreferences(const std::function<void(Preferences&)>& fn) EXCLUDES(prefs_);

 private:
  void emitLog(const LogFormat& format, const std::string& message) const;
  // Calls OnAlive when AliveEvery has passed since the last call. Any thread.
  void alive();
  std::atomic<int64_t> aliveAt_{0};  // steady clock, nanoseconds since its epoch

  // One folder's pass. The result counts what was done even when an error
  // stopped the pass part way.
  Partial<Result> SyncFolder(const Folder& folder) REQUIRES(running_);
  Partial<Result> syncGuarded(const Folder& folder) REQUIRES(running_);
  // Whether the preferences pause passes now; logs the change of state.
  bool pausedNow() REQUIRES(running_);
  // Preferences just changed (here or in another process), or the clock
  // passed the settings' next change: the cap takes hold at once and a
  // pause cuts the pass under way.
  void applyPreferences(const Preferences& own);
  // Called about twice a second during a pass: applies the settings again
  // once the clock has passed their next change.
  void applyAtNextChange();
  // The network or the machine's sleep changed (Run's system watch).
  void onSystem(SystemEvent event, const SystemWatch& watch);
  Hold holdNow(const SystemWatch& watch);
  // Records Run's hold and tells the log and OnPass when it changed.
  void noteHold(Hold hold);
  // Cuts Run's wait short: a pass starts at once, unless held.
  void wakeRun();
  // A delay of the machine's sleep for one upload chunk; nothing while a
  // sleep is under way already.
  std::shared_ptr<void> holdSleepForChunk();
  // Logs that a folder's pass was cut by a pause or StopNow.
  void reportStopped(const Folder& folder) REQUIRES(running_);

  // Writes the folder's account of files not sent when it changed.
  void keepSkipped(const std::string& folderID, const SkipAccount& account) REQUIRES(running_);
  // The delivery history: each uploaded file, and each pass that sent a
  // list or failed differently from the last.
  void recordDelivery(HistoryWriter& history, const Folder& folder, const Entry& e,
                      std::chrono::steady_clock::time_point started, int64_t sent,
                      int64_t chunkBytes) REQUIRES(running_);
  void recordPass(const Folder& folder, const Result& r, const Error& err) REQUIRES(running_);
  void noteHistoryFailure(const Folder& folder, const Error& err) REQUIRES(running_);

  std::atomic<int> hold_{static_cast<int>(Hold::None)};
  std::atomic<bool> sleeping_{false};
  // Run's, while it runs; watchMu_ keeps it alive for recheckHold (its own
  // thread's events need no lock: the watch outlives them).
  std::mutex watchMu_;
  std::atomic<const SystemWatch*> watch_{nullptr};
  std::mutex runMu_;
  std::condition_variable_any runWake_;
  bool runPoked_ = false;  // runMu_ held
  bool looping_ = false;   // runMu_ held: Run's loop is going
  mutable Mutex httpMu_;
  mutable std::shared_ptr<HttpClient> routed_ GUARDED_BY(httpMu_);
  Mutex running_ ACQUIRED_BEFORE(settings_, prefs_);
  Mutex settings_;
  Mutex prefs_;
  std::string prefsReported_ GUARDED_BY(prefs_);
  Mutex policyMu_;
  std::string policyReported_ GUARDED_BY(policyMu_);
  bool pauseLogged_ GUARDED_BY(running_) = false;
  // When the settings in force may next change by the clock alone (Unix
  // nanoseconds; 0 for none foreseen): the pass under way looks again then.
  std::atomic<int64_t> nextChange_{0};
  // The upload cap and the stop of the pass under way, shared with its requests.
  mutable PassControl control_;
  // What the folder's sync under way left out (SyncFolder fills it, Once
  // keeps it with the sync's error).
  SkipAccount account_ GUARDED_BY(running_);
  // Folder ID -> the error of the last pass written to its history.
  std::map<std::string, std::string> historyErrors_ GUARDED_BY(running_);
  std::set<std::string> historyFailed_ GUARDED_BY(running_);  // folders told of
  // Folders whose files over the list's limit the log has told of, until
  // they are under it again.
  std::set<std::string> overLimitTold_ GUARDED_BY(running_);
  // Folder ID -> the account of files not sent last written by this
  // process, so that an unchanged account is not written again.
  std::map<std::string, std::string> skippedWritten_ GUARDED_BY(running_);
  // Set by Run: from then on passes keep each folder's state and the
  // picture of its directories in memory.
  std::atomic<bool> keepWarm_{false};
  std::shared_ptr<WarmFolders> warm_;  // touched only by a pass, running_ held
  // Folder ID -> the summary of the state file this process wrote last and
  // that file's stamp, while the pass keeps that state in memory.
  Mutex summaryMu_;
  std::map<std::string, std::pair<FileStamp, StateSummary>> summaries_ GUARDED_BY(summaryMu_);
};

// A random version-4 UUID in its 36-character lower-case form.
std::string newUUID();

}  // namespace kavra
