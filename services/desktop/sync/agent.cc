// The agent: one pass over every folder, and the calls it hands to its parts.
#include "sync/agent.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>

#include "base/files.h"
#include "base/plain_errors.h"
#include "base/visible.h"
#include "platform/folder_lock.h"
#include "platform/system.h"
#include "sync/connect.h"
#include "sync/folder_pass.h"
#include "sync/net/proxy.h"
#include "sync/store/account.h"
#include "sync/warm.h"

namespace kavra {

namespace {

// The folder whose sync this thread is running, for the lines it logs.
thread_local const Folder* loggingFolder = nullptr;

class LogFolderScope {
 public:
  explicit LogFolderScope(const Folder& f) : saved_(loggingFolder) { loggingFolder = &f; }
  ~LogFolderScope() { loggingFolder = saved_; }
  LogFolderScope(const LogFolderScope&) = delete;
  LogFolderScope& operator=(const LogFolderScope&) = delete;

 private:
  const Folder* saved_;
};

}  // namespace

Agent::Agent() {
  control_.transfer().onTurn = [this] { loop_.alive(); };
  control_.transfer().holdChunk = [this] { return loop_.holdSleepForChunk(); };
}

void Agent::emitLog(const LogFormat& format, const std::string& message) const {
  if (LogTo) {
    LogTo(message, LogEvent{format, loggingFolder ? std::string_view(loggingFolder->ID) : ""});
  } else if (Logf) {
    Logf(message);
  }
}

Error Agent::updateConfig(const std::function<Error(Config&)>& fn) {
  MutexLock lock(settings_);
  auto loaded = loadConfig(ConfigPath);
  if (loaded.err) return loaded.err;
  if (Error err = fn(loaded.value)) return err;
  return loaded.value.save(ConfigPath);
}

Time Agent::now() const { return Now ? Now() : wallNow(); }

Client Agent::client(const Folder& folder) const {
  Client c{folder.Server, folder.Token, http(), &control_.transfer()};
  // Read afresh for every request, as the route is: a folder whose server
  // was edited after it was connected sends nothing there.
  c.ServerCheck = [policyPath = PolicyPath](const std::string& server) -> Error {
    LoadedPolicy loaded = loadPolicy(policyPath);
    if (Error err = policyAllowsServer(loaded.policy, server)) {
      return errorf("%v; %s sunucusuna hiçbir şey gönderilmedi", err, server);
    }
    return {};
  };
  return c;
}

std::shared_ptr<HttpClient> Agent::http() const {
  if (HTTP) return HTTP;
  MutexLock lock(httpMu_);
  if (!routed_)
    routed_ = newCurlClient(CurlOptions{}, routeFromSettings(ConfigPath, {}, PolicyPath));
  return routed_;
}

Expected<Time> Agent::Pause(std::optional<Duration> span) { return inForce_.pause(span); }

Error Agent::Resume() { return inForce_.resume(); }

void Agent::reportStopped(const Folder& folder) {
  if (control_.stopped() == StopReason::Paused) {
    (void)pausedNow();  // says once that syncing is paused
    logf(kPassCutByPause, folder.Name);
  } else {
    logf(kPassCutByStop, folder.Name);
  }
}

bool Agent::pausedNow() {
  const SettingsInForce in = settings();
  Preferences prefs = in.prefs;
  inForce_.watchNextChange(in);
  const Time current = now();
  // A pause given "after" now: the clock was set back since (prefs.h).
  if (prefs.rebase(current)) {
    (void)updatePreferences([&](Preferences& p) { p.rebase(current); });
  }
  if (prefs.pausedAt(current)) {
    if (!pauseLogged_) {
      const Time end = prefs.pauseEnd(current);
      if (end.isZero()) {
        logf(kPaused);
      } else {
        logf(kPausedUntil, formatLocalMinute(end));
      }
      pauseLogged_ = true;
    }
    return true;
  }
  if (pauseLogged_) {
    logf(kResumed);
    pauseLogged_ = false;
  }
  control_.setCap(prefs.UploadLimit);
  return false;
}

Error Agent::MayConnect(const std::string& path) const { return mayConnect(ConfigPath, path); }

Expected<Folder> Agent::Connect(const std::string& server, const std::string& code,
                                const std::string& folder) {
  return FolderLinks(*this).connect(server, code, folder);
}

std::optional<LockHolder> Agent::heldElsewhere(const Folder& folder) const {
  std::optional<LockHolder> holder = FolderLock::holderOf(folder.Path, MachineLockDirs);
  if (!holder) return std::nullopt;
  // A pass of this configuration takes the folder's pass lock before the
  // machine-wide one and keeps it longer: the same process holding both is
  // our own pass under way.
  const pid_t ours = fileLockHolder(folderPassLockPath(ConfigPath, folder.ID));
  if (ours > 0 && (holder->pid == ours || holder->pid == 0)) return std::nullopt;
  return holder;
}

std::string holderWords(const LockHolder& h) {
  if (h.pid <= 0) return "kim olduğu anlaşılamadı";
  std::string who;
  if (!h.user.empty()) who = "kullanıcı " + visibleControls(h.user) + ", ";
  who += "işlem " + std::to_string(h.pid);
  // Any user may name its process: shown, never obeyed.
  if (!h.program.empty()) who += ", program " + visibleControls(h.program);
  return who;
}

std::string heldElsewhereText(const LockHolder& h) {
  constexpr std::string_view kName = "%s: ";
  static_assert(kFolderHeld.format.substr(0, kName.size()) == kName);
  return goFormat(kFolderHeld.format.substr(kName.size()), {FmtArg(holderWords(h))});
}

namespace {

// Tells OnPass that a pass starts, and that it finished on every way out.
class PassScope {
 public:
  explicit PassScope(const PassFunc& fn) : fn_(fn) {
    if (fn_) fn_(PassEvent::Started);
  }
  ~PassScope() {
    if (fn_) fn_(PassEvent::Finished);
  }
  PassScope(const PassScope&) = delete;
  PassScope& operator=(const PassScope&) = delete;

 private:
  const PassFunc& fn_;
};

}  // namespace

// The folder's pass, with memory running out turned into this folder's error, so
// that the other folders are still synced.
Partial<Result> Agent::syncGuarded(const Folder& folder) {
  try {
    return FolderPass(*this, folder, {warm_.get(), account_, records_, summaries_, control_}).run();
  } catch (const std::bad_alloc&) {
    return {{}, newError("klasör eşitlenemedi: bellek yetmedi")};
  } catch (const std::length_error&) {
    return {{}, newError("klasör eşitlenemedi: bellek yetmedi")};
  }
}

Error Agent::Once() {
  MutexLock lock(running_);
  // The preferences file as it is before this pass reads it: any change
  // after that reaches the pass through the watch.
  const std::string prefsPath = preferencesPath(ConfigPath);
  const std::optional<FileStamp> prefsSeen = stampOf(prefsPath);
  // A pause stops new passes, and cuts one under way (the watch below).
  if (pausedNow()) {
    if (OnPass) OnPass(PassEvent::Paused);
    return {};
  }
  control_.begin();
  PrefsWatch watch(
      prefsPath, prefsSeen, [this](const Preferences& p) { inForce_.apply(p); },
      [this] { inForce_.applyAtNextChange(); });
  PassScope pass(OnPass);
  // The files of the pass reach the disk one by one; the folder beside the
  // configuration that holds their names is synced once, at the end.
  DirSyncBatch dirSync;
  struct FlushAtEnd {
    DirSyncBatch& batch;
    Agent& agent;
    ~FlushAtEnd() {
      if (Error err = batch.flush()) agent.logf(kPassFailed, plainOsError(err, "ayar klasörü"));
    }
  } flushAtEnd{dirSync, *this};
  auto cfg = loadConfig(ConfigPath);
  if (cfg.err) return cfg.err;
  if (keepWarm_ && !warm_) {
    warm_ = std::make_shared<WarmFolders>(
        [this](const std::string& name, const std::string& m) { logf(kFolderNotice, name, m); });
  }
  if (warm_) warm_->keepOnly(cfg.value.folders());

  std::map<std::string, std::string> revoked;  // folder ID -> the token the server refused
  for (const Folder& folder : cfg.value.folders()) {
    if (folder.Revoked) continue;
    if (!passFolder(folder, revoked)) break;
  }
  return markRevoked(revoked);
}

bool Agent::passFolder(const Folder& folder, std::map<std::string, std::string>& revoked) {
  LogFolderScope logging(folder);
  loop_.alive();
  // Where our files would be written into the folder itself, nothing of
  // its pass is written: no lock, no account.
  if (Error own = scanOptionsFor(folder.Path, ConfigPath).err) {
    logf(kFolderFailed, folder.Name, own);
    if (OnResult) OnResult(folder, Result(), own);
    return true;
  }
  if (control_.stopped() != StopReason::None) return false;
  // One pass per folder at a time, across processes: a folder that another
  // process is syncing is left for the next pass. Where no lock can be had
  // at all (a read-only configuration folder), the pass goes on without.
  FileLock folderLock = tryLockFolderPass(ConfigPath, folder.ID);
  if (folderLock.state() == FileLock::State::Busy) {
    logf(kFolderBusy, folder.Name);
    return true;
  }
  // One sender per folder on the machine, whoever's configuration names
  // it: another user's agent or the system service may be sending it.
  FolderLock machineLock = FolderLock::tryTake(folder.Path, MachineLockDirs);
  if (machineLock.state() == FolderLock::State::Busy) {
    logf(kFolderHeld, folder.Name, holderWords(machineLock.holder()));
    return true;
  }
  auto synced = syncGuarded(folder);
  Progress.setPhase(Phase::Waiting);
  // A cut pass is no failure: no account, no result, the next pass goes on.
  if (errorIs(synced.err, errStopped())) {
    reportStopped(folder);
    return false;
  }
  reportFolder(folder, synced, revoked);
  return true;
}

void Agent::reportFolder(const Folder& folder, Partial<Result>& synced,
                         std::map<std::string, std::string>& revoked) {
  records_.recordPass(folder, synced.value, synced.err);
  records_.endPass(folder, static_cast<bool>(synced.err));
  account_.error = synced.err ? synced.err.text() : "";
  records_.keepSkipped(folder.ID, account_);
  synced.value.OverLimit = account_[SkipReason::OverLimit].count;
  if (synced.value.OverLimit == 0) {
    overLimitTold_.erase(folder.ID);
  } else if (overLimitTold_.insert(folder.ID).second) {
    logf(kFolderNotice, folder.Name, overLimitText(synced.value.OverLimit));
  }
  if (OnResult) OnResult(folder, synced.value, synced.err);
  if (errorIs(synced.err, errRevoked())) {
    logf(kRevoked, folder.Name);
    revoked[folder.ID] = folder.Token;
  } else if (synced.err) {
    logf(kFolderFailed, folder.Name, synced.err);
  } else if (synced.value.Sent) {
    logf(kPassSummary, folder.Name, synced.value.Wanted, synced.value.Uploaded,
         synced.value.Failed);
  }
}

Error Agent::markRevoked(const std::map<std::string, std::string>& revoked) {
  if (revoked.empty()) return {};
  return updateConfig([&](Config& c) {
    if (!c.Folders) return Error();
    for (Folder& f : *c.Folders) {
      auto it = revoked.find(f.ID);
      // A folder connected again meanwhile has a new token and is left alone.
      if (it != revoked.end() && it->second == f.Token) f.Revoked = true;
    }
    return Error();
  });
}

Error Agent::Remove(const std::string& folderID) { return FolderLinks(*this).remove(folderID); }

std::string newUUID() {
  unsigned char b[16];
  if (!strongRandom(b, sizeof b))
    std::abort();  // no strong randomness: refuse to make weak identifiers
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

}  // namespace kavra
