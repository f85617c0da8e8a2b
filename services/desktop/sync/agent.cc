// The sync engine: pairing, one pass over every folder, the pass loop, leaving a folder.
#include "sync/agent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "base/files.h"
#include "base/pathutil.h"
#include "base/plain_errors.h"
#include "base/utf8.h"
#include "base/visible.h"
#include "platform/folder_lock.h"
#include "platform/system.h"
#include "sync/net/proxy.h"
#include "sync/root_check.h"
#include "sync/store/account.h"
#include "sync/store/history.h"
#include "sync/store/root_identity.h"
#include "sync/warm.h"

namespace kavra {

namespace {

// The folder whose sync this thread is running, for the lines it logs.
thread_local const Folder* loggingFolder = nullptr;

// For the benchmark only (bench/run.sh, the history case): with
// KAVRA_BENCH_NO_HISTORY=1 in the environment no history is written, so that
// a pass with it can be timed against a pass without.
bool historyOff() {
  static const bool off = [] {
    const char* v = std::getenv("KAVRA_BENCH_NO_HISTORY");
    return v != nullptr && std::string_view(v) == "1";
  }();
  return off;
}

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
  control_.transfer().onTurn = [this] { alive(); };
  control_.transfer().holdChunk = [this] { return holdSleepForChunk(); };
}

std::shared_ptr<void> Agent::holdSleepForChunk() {
  // Once the machine is going to sleep, no new delay: the chunk under way
  // was the last one waited for.
  if (sleeping_.load()) return nullptr;
  return SleepDelay::take("Kavra'ya bir dosya parçası gönderiliyor");
}

void Agent::emitLog(const LogFormat& format, const std::string& message) const {
  if (LogTo) {
    LogTo(message, LogEvent{format, loggingFolder ? std::string_view(loggingFolder->ID) : ""});
  } else if (Logf) {
    Logf(message);
  }
}

void Agent::alive() {
  if (!OnAlive || AliveEvery.count() <= 0) return;
  const int64_t now =
      std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  int64_t last = aliveAt_.load();
  // One caller per period wins; the others see the new time.
  if (now - last < AliveEvery.count() || !aliveAt_.compare_exchange_strong(last, now)) return;
  OnAlive();
}

Error Agent::updateConfig(const std::function<Error(Config&)>& fn) {
  MutexLock lock(settings_);
  auto loaded = loadConfig(ConfigPath);
  if (loaded.err) return loaded.err;
  if (Error err = fn(loaded.value)) return err;
  return loaded.value.save(ConfigPath);
}

Time Agent::now() const { return Now ? Now() : wallNow(); }

namespace {

// The server the policy keeps, where it keeps one: any other is refused
// before the token or a file goes to it.
Error policyAllowsServer(const Policy& pol, const std::string& server) {
  if (!pol.server || pol.userMay("server")) return {};
  auto allowed = normalizeServer(*pol.server);
  auto asked = normalizeServer(server);
  if (!allowed.err && !asked.err && allowed.value == asked.value) return {};
  return errorf("yönetici ilkesi yalnızca %s sunucusuna bağlanmaya izin veriyor", *pol.server);
}

}  // namespace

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

namespace {

// A setting the administrator's policy keeps from users.
Error errPolicy(std::string_view setting, const std::string& path) {
  return errorf("%s ayarını yönetici ilkesi belirliyor; bu bilgisayarda değiştirilemez (%s)",
                std::string(setting), path);
}

// How a setting of the policy is named to users.
std::string_view settingName(std::string_view setting) {
  if (setting == "server") return "sunucu";
  if (setting == "upload_limit") return "yükleme hızı sınırı";
  if (setting == "pause") return "duraklatma";
  if (setting == "proxy") return "vekil sunucu (proxy)";
  if (setting == "ca_file") return "sertifika yetkilisi";
  return setting;
}

}  // namespace

SettingsInForce Agent::settings() {
  auto loaded = loadPreferences(preferencesPath(ConfigPath));
  Preferences own;
  {
    MutexLock lock(prefs_);
    if (!loaded.err) {
      prefsReported_.clear();
      own = loaded.value;
    } else if (loaded.err.text() != prefsReported_) {
      prefsReported_ = loaded.err.text();
      logf(kPreferencesUnreadable, loaded.err);
    }
  }
  return settingsInForce(own, policy(), now());
}

Preferences Agent::preferences() { return settings().prefs; }

Policy Agent::policy() {
  LoadedPolicy loaded = loadPolicy(PolicyPath);
  MutexLock lock(policyMu_);
  if (!loaded.error) {
    // What the policy names that this version does not know is said once;
    // the rest of the policy holds.
    const std::string said = loaded.warning ? loaded.warning.text() : "";
    if (!said.empty() && said != policyReported_) logf(kPassFailed, loaded.warning);
    policyReported_ = said;
    return std::move(loaded.policy);
  }
  if (loaded.error.text() != policyReported_) {
    policyReported_ = loaded.error.text();
    logf(kPolicyUnreadable, loaded.error);
  }
  return Policy{};
}

Error Agent::mayChange(std::string_view setting) {
  if (policy().userMay(setting)) return {};
  return errPolicy(settingName(setting), PolicyPath);
}

Error Agent::updatePreferences(const std::function<void(Preferences&)>& fn) {
  MutexLock lock(prefs_);
  const std::string path = preferencesPath(ConfigPath);
  // A damaged file is replaced only now that the user has chosen something.
  Preferences p = loadPreferences(path).value;
  fn(p);
  if (Error err = savePreferences(path, p)) {
    return plainWriteError(err, "tercih dosyası", "Ayar değişmedi.");
  }
  applyPreferences(p);
  return {};
}

Expected<Time> Agent::Pause(std::optional<Duration> span) {
  if (Error err = mayChange("pause")) return {{}, err};
  if (span && span->count() == 0) return {{}, newError("süre sıfır olamaz")};
  if (span) {
    if (Error err = checkPauseSpan(*span)) return {{}, err};
  }
  const Time from = now();
  Time until;
  Error err = updatePreferences([&](Preferences& p) {
    p.pause(from, span.value_or(Duration(0)));
    until = p.pauseEnd(from);
  });
  return {until, err};
}

Error Agent::Resume() {
  if (Error err = mayChange("pause")) return err;
  return updatePreferences([](Preferences& p) { p.resume(); });
}

void Agent::applyPreferences(const Preferences& own) {
  const Time at = now();
  const SettingsInForce in = settingsInForce(own, policy(), at);
  nextChange_.store(in.nextChange.isZero() ? 0 : in.nextChange.unixNanos());
  control_.setCap(in.prefs.UploadLimit);
  if (in.prefs.pausedAt(at)) control_.stop(StopReason::Paused);
}

void Agent::applyAtNextChange() {
  const int64_t due = nextChange_.load();
  if (due == 0 || now().unixNanos() < due) return;
  // A damaged file counts as the defaults, as at the start of the pass.
  applyPreferences(loadPreferences(preferencesPath(ConfigPath)).value);
}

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
  nextChange_.store(in.nextChange.isZero() ? 0 : in.nextChange.unixNanos());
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

namespace {

// More than a new folder's record adds to the configuration file.
constexpr size_t kConnectRoom = 16 * 1024;

std::string hostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace

Error Agent::MayConnect(const std::string& path) const {
  // Our own files are written there: every pass would fail (scanOptionsFor).
  const std::string ownDir = parentDir(ConfigPath);
  FileId ours, id;
  if (idOfPath(ownDir.empty() ? "." : ownDir, ours) && idOfPath(path, id) && ours == id) {
    return errorf(
        "klasör bağlanamaz: %s yapılandırma klasörünün kendisi, dosyalarımız oraya yazılıyor; "
        "kod kullanılmadı. Yapılandırma için --config ile başka bir yer seçin",
        path);
  }
  auto cfg = loadConfig(ConfigPath);
  if (cfg.err || !idOfPath(path, id)) return {};  // told by Connect itself
  for (const Folder& f : cfg.value.folders()) {
    if (f.Path == path) continue;  // connected again
    FileId other;
    if (!idOfPath(f.Path, other)) continue;  // not there now: nothing to compare
    if (other == id) {
      return errorf("bu klasör zaten bağlı: bağlı %s klasörüyle aynı klasör; kod kullanılmadı",
                    f.Path);
    }
    if (dirHolds(f.Path, path)) {
      return errorf(
          "bu klasör bağlı %s klasörünün içinde; dosyaları iki kez gönderilirdi, kod kullanılmadı",
          f.Path);
    }
    if (dirHolds(path, f.Path)) {
      return errorf(
          "bu klasör bağlı %s klasörünü içeriyor; dosyaları iki kez gönderilirdi, kod kullanılmadı",
          f.Path);
    }
  }
  return {};
}

Expected<Folder> Agent::Connect(const std::string& given, const std::string& code,
                                const std::string& folderPath) {
  // The policy's server, where it names one, is the one used when none is
  // given, and the only one allowed where users may not change it.
  const Policy pol = policy();
  const std::string server = given.empty() && pol.server ? *pol.server : given;
  auto normalized = normalizeServer(server);
  if (normalized.err) return {{}, normalized.err};
  if (Error err = policyAllowsServer(pol, normalized.value)) return {{}, err};
  auto abs = absPath(folderPath);
  if (abs.err) return {{}, abs.err};
  struct stat st {};
  if (::stat(abs.value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return {{}, errorf("klasör bulunamadı: %s", abs.value)};
  }
  if (Error err = MayConnect(abs.value)) return {{}, err};
  auto cfg = loadConfig(ConfigPath);
  if (cfg.err) return {{}, cfg.err};

  Folder folder;
  if (auto existing = cfg.value.find(abs.value)) {
    folder = *existing;
  } else {
    folder.ID = newUUID();
    folder.Path = abs.value;
    folder.Name = baseName(abs.value);
  }

  // Pairing spends the code: first make sure that its result can be kept.
  if (Error err = tryWrite(ConfigPath, encodeConfig(cfg.value).size() + kConnectRoom)) {
    return {{},
            plainWriteError(err, "ayar dosyası",
                            "Bağlantı kodu kullanılmadı: aynı kodla yeniden deneyin.")};
  }

  Client pairing{normalized.value, "", http()};
  auto paired = pairing.Pair(code, folder.ID, folder.Name, hostName());
  if (paired.err) return {{}, paired.err};

  folder.Server = normalized.value;
  folder.Token = paired.value.Token;
  folder.Company = paired.value.Company;
  folder.Revoked = false;

  Error err = updateConfig([&](Config& c) {
    c.upsert(folder);
    c.Server = normalized.value;
    return Error();
  });
  if (err) {
    return {{},
            plainWriteError(err, "ayar dosyası",
                            "Sunucu eşleşti ama bu bilgisayarda kaydedilemedi: yer açıp panelden "
                            "yeni kod alarak yeniden bağlayın.")};
  }
  // A folder connected again starts from a clean state. The pairing is
  // already stored and the code spent: a state file that cannot be deleted
  // does not undo the connection.
  (void)removeFolderFile(ConfigPath, kStateFile, folder.ID);
  (void)removeFolderFile(ConfigPath, kSkippedFile, folder.ID);
  // The root is recorded as it is now: the folder connected (connecting
  // again accepts what is there). When it cannot be, the next pass records
  // what it finds.
  if (Error err = recordRoot(ConfigPath, folder)) {
    logf(kRootIdentityUnsaved, folder.Name, err);
    (void)removeFolderFile(ConfigPath, kRootIdentityFile, folder.ID);
  }
  return {folder, {}};
}

Partial<Result> Agent::SyncFolder(const Folder& folder) {
  // The root must still lead to the directory of the last good pass; if not,
  // nothing is scanned or sent and the state stays as it is.
  RootRules rules;
  rules.service = Service;
  auto checked = checkRoot(
      ConfigPath, folder, [&](const std::string& m) { logf(kFolderNotice, folder.Name, m); },
      rules);
  if (checked.err) {
    account_ = SkipAccount();  // nothing was looked at
    return {{}, checked.err};
  }
  const std::string path = statePath(ConfigPath, folder.ID);
  // A long-running process keeps the state it wrote last, and reads the
  // file only when someone else has written it since.
  WarmFolder* warm = warm_ ? &warm_->of(folder) : nullptr;
  std::optional<FolderState> kept = warm ? warm->take(path) : std::nullopt;
  FolderState state = kept ? std::move(*kept) : loadState(path);
  const Time current = now();

  Progress.beginFolder(folder.ID, folder.Name);
  account_ = SkipAccount();
  SkipAccount& account = account_;
  // A long-running process scans with the folder's repeated scanner, which
  // reads again only what changed; its result is the full scanner's.
  const ScanWatch watch{&account, &Progress};
  // Our own files are never listed, wherever their folder lies.
  auto own = scanOptionsFor(folder.Path, ConfigPath);
  if (own.err) return {{}, own.err};
  // Every open of the root during the pass gives the directory checked.
  own.value.rootKnown = true;
  own.value.root = checked.value.dir;
  // The service reads only what the folder's owner could read.
  if (Service) own.value.reader = std::make_shared<const Reader>(readerOf(checked.value.owner));
  const RootHold hold{&own.value.root, own.value.reader.get()};
  auto scanned = warm ? warm->scanner.scan(folder.Path, std::move(state.Files), current,
                                           kept.has_value(), watch, own.value)
                      : scanFolder(folder.Path, std::move(state.Files), current, watch, own.value);
  if (scanned.err) {
    if (rootReplaced(scanned.err)) return {{}, rootReplacedError(folder.Path)};
    return {{}, errorf("klasör okunamadı: %w", plainOsError(scanned.err, "klasör"))};
  }
  // The state is kept for the next pass when every path in it will read
  // back from the file as it is (valid UTF-8). A table the scanner handed
  // back untouched is the one taken: its text is written again as it was.
  auto save = [&](FolderState s) {
    if (!warm) return writeState(path, s);
    const bool same = kept && warm->scanner.lastMode() == FolderScanner::Mode::Unchanged;
    StateSummary written = summaryOf(s);
    Error err = warm->write(path, std::move(s), warm->scanner.namesValid(), same);
    auto stamp = warm->keptStamp();
    MutexLock lock(summaryMu_);
    if (stamp) {
      summaries_[folder.ID] = {*stamp, std::move(written)};
    } else {
      summaries_.erase(folder.ID);
    }
    return err;
  };
  std::vector<Entry>& entries = scanned.value.entries;
  const std::string digest = digestOf(entries);

  // A list sent "later" than now was sent while the clock ran ahead: nothing
  // says how long ago that was, so a refresh is due, or none would be sent
  // until the clock caught up with it (a year, after one pass a year ahead).
  const Duration sinceSent = timeSub(current, state.SentAt);
  const bool recent =
      !state.SentAt.isZero() && sinceSent >= Duration::zero() && sinceSent < Refresh;
  if (!state.Retry && digest == state.Digest && recent) {
    state.Files = std::move(scanned.value.files);
    state.LastRun = current;
    Progress.setPhase(Phase::WritingState);
    Result unchanged;
    unchanged.Note = state.Note;
    return {unchanged, plainOsError(save(std::move(state)), "durum dosyası")};
  }

  const Client c = client(folder);
  const std::function<void(int64_t)> onSent = [this](int64_t n) { Progress.addSent(n); };
  // A pause or a stop during the scan: nothing is sent.
  if (control_.stopped() != StopReason::None) return {{}, errStopped()};
  Progress.setPhase(Phase::Manifest);
  auto manifest = c.Manifest(entries);
  if (manifest.err) return {{}, manifest.err};

  Result result;
  result.Sent = true;
  result.Wanted = static_cast<int64_t>(manifest.value.Wanted.size());
  result.Note = manifest.value.Note;

  std::unordered_map<std::string_view, const Entry*> byPath;
  byPath.reserve(entries.size());
  // A name that is not valid UTF-8 reached the server with U+FFFD in place
  // of its stray bytes; when the server asks for it by that name, the file
  // is already counted under its own reason and is not counted again.
  std::unordered_set<std::string> badNames;
  for (const Entry& e : entries) {
    byPath.emplace(e.Path, &e);
    if (!validUTF8(e.Path)) badNames.insert(toValidUTF8(e.Path));
  }

  int64_t files = 0, bytes = 0;
  for (const std::string& wanted : manifest.value.Wanted) {
    auto it = byPath.find(wanted);
    if (it == byPath.end()) {
      if (!badNames.count(wanted)) account.add(SkipReason::NotListed, wanted);
      continue;
    }
    ++files;
    bytes += it->second->Size;
  }
  Progress.planUpload(files, bytes);
  Progress.setPhase(Phase::Uploading);

  HistoryWriter history(ConfigPath, folder.ID);
  for (const std::string& wanted : manifest.value.Wanted) {
    auto it = byPath.find(wanted);
    if (it == byPath.end()) continue;  // only paths of this manifest are ever opened
    Progress.startFile(wanted);
    const int64_t before = Progress.snapshotSent();
    const auto started = std::chrono::steady_clock::now();
    Error err = c.Upload(folder.Path, manifest.value.ChunkBytes, *it->second, onSent, hold);
    const int64_t sent = Progress.snapshotSent() - before;
    Progress.fileDone(it->second->Size, sent);
    if (!err) {
      ++result.Uploaded;
      recordDelivery(history, folder, *it->second, started, sent, manifest.value.ChunkBytes);
    } else if (rootReplaced(err)) {
      // Another directory in the root's place since the check: nothing
      // more is opened there.
      return {result, rootReplacedError(folder.Path)};
    } else if (errorIs(err, errRevoked()) || errorIs(err, errStopped())) {
      // Revoked: nothing more is sent. Stopped: the server keeps what it
      // received, and the next pass asks for the rest.
      return {result, err};
    } else {
      err = plainOsError(err, "dosya");
      logf(kUploadFailed, folder.Name, wanted, err);
      account.add(SkipReason::Failed, wanted, err.text());
      ++result.Failed;
    }
  }

  if (result.Uploaded > 0) {
    Progress.setPhase(Phase::Closing);
    if (Error err = c.Sync()) return {result, err};
  }
  Progress.setPhase(Phase::WritingState);

  FolderState next;
  next.Files = std::move(scanned.value.files);
  next.Digest = digest;
  next.SentAt = current;
  next.Retry = result.Failed > 0 || result.Uploaded > 0;
  next.Note = manifest.value.Note;
  next.LastRun = current;
  return {result, plainOsError(save(std::move(next)), "durum dosyası")};
}

namespace {

// The folder's account of files not sent; nothing when none could be read.
std::optional<SkipAccount> loadAccount(const std::string& configPath, const std::string& id) {
  const std::string text = loadFolderFile(configPath, kSkippedFile, id);
  if (text.empty()) return std::nullopt;
  auto decoded = decodeSkipped(text);
  if (decoded.err) return std::nullopt;
  return std::move(decoded.value);
}

}  // namespace

FolderSummary Agent::summary(const Folder& folder, SummaryParts parts) {
  FolderSummary out;
  const std::string path = statePath(ConfigPath, folder.ID);
  std::optional<std::pair<FileStamp, StateSummary>> written;
  {
    MutexLock lock(summaryMu_);
    auto it = summaries_.find(folder.ID);
    if (it != summaries_.end()) written = it->second;
  }
  if (written && stampOf(path) == written->first) {
    out.state = std::move(written->second);
  } else {
    out.state = loadStateSummary(path);
  }
  if (parts == SummaryParts::StateAndAccount) out.skipped = loadAccount(ConfigPath, folder.ID);
  return out;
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
  static_assert(kHeldElsewhereLine.substr(0, kName.size()) == kName);
  return goFormat(kHeldElsewhereLine.substr(kName.size()), {FmtArg(holderWords(h))});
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

// SyncFolder, with memory running out turned into this folder's error, so
// that the other folders are still synced.
Partial<Result> Agent::syncGuarded(const Folder& folder) {
  try {
    return SyncFolder(folder);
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
      prefsPath, prefsSeen, [this](const Preferences& p) { applyPreferences(p); },
      [this] { applyAtNextChange(); });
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
    LogFolderScope logging(folder);
    alive();
    // Where our files would be written into the folder itself, nothing of
    // its pass is written: no lock, no account.
    if (Error own = scanOptionsFor(folder.Path, ConfigPath).err) {
      logf(kFolderFailed, folder.Name, own);
      if (OnResult) OnResult(folder, Result(), own);
      continue;
    }
    if (control_.stopped() != StopReason::None) break;
    // One pass per folder at a time, across processes: a folder that another
    // process is syncing is left for the next pass. Where no lock can be had
    // at all (a read-only configuration folder), the pass goes on without.
    FileLock folderLock = tryLockFolderPass(ConfigPath, folder.ID);
    if (folderLock.state() == FileLock::State::Busy) {
      logf(kFolderBusy, folder.Name);
      continue;
    }
    // One sender per folder on the machine, whoever's configuration names
    // it: another user's agent or the system service may be sending it.
    FolderLock machineLock = FolderLock::tryTake(folder.Path, MachineLockDirs);
    if (machineLock.state() == FolderLock::State::Busy) {
      logf(kFolderHeld, folder.Name, holderWords(machineLock.holder()));
      continue;
    }
    auto synced = syncGuarded(folder);
    Progress.setPhase(Phase::Waiting);
    // A cut pass is no failure: no account, no result, the next pass goes on.
    if (errorIs(synced.err, errStopped())) {
      reportStopped(folder);
      break;
    }
    recordPass(folder, synced.value, synced.err);
    account_.error = synced.err ? synced.err.text() : "";
    keepSkipped(folder.ID, account_);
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

Hold Agent::holdNow(const SystemWatch& watch) {
  const NetworkState network = watch.network();
  // The preferences are read only when metering could matter.
  return holdFor(network, network.online && network.metered && preferences().PauseOnMetered);
}

void Agent::noteHold(Hold hold) {
  const Hold was = static_cast<Hold>(hold_.exchange(static_cast<int>(hold)));
  if (was == hold) return;
  logf(hold != Hold::None ? holdBeginLine(hold) : holdEndLine(was));
  if (OnPass) OnPass(PassEvent::Held);
}

void Agent::wakeRun() {
  {
    std::scoped_lock lock(runMu_);
    runPoked_ = true;
  }
  runWake_.notify_all();
}

void Agent::recheckHold() {
  std::scoped_lock lock(watchMu_);
  if (const SystemWatch* watch = watch_.load(); watch && holdNow(*watch) != hold()) wakeRun();
}

void Agent::onSystem(SystemEvent event, const SystemWatch& watch) {
  switch (event) {
    case SystemEvent::Sleeping:
      sleeping_ = true;
      return;
    case SystemEvent::Woke:
      // Awake again: a pass at once, the network may have changed meanwhile.
      sleeping_ = false;
      wakeRun();
      return;
    case SystemEvent::NetworkChanged:
      // The loop decides again at once when the hold would change: a pass
      // as soon as the network is back, the state shown as soon as it goes.
      if (holdNow(watch) != hold()) wakeRun();
      return;
  }
}

bool Agent::SyncSoon() {
  {
    std::scoped_lock lock(runMu_);
    if (!looping_) return false;
    runPoked_ = true;
  }
  runWake_.notify_all();
  return true;
}

void Agent::Run(std::stop_token stop, Duration interval) {
  keepWarm_ = true;
  {
    std::scoped_lock lock(runMu_);
    looping_ = true;
  }
  struct EndLoop {
    Agent& agent;
    ~EndLoop() {
      std::scoped_lock lock(agent.runMu_);
      agent.looping_ = false;
    }
  } endLoop{*this};
  // The preferences file as the last pass saw it: a change while the loop
  // waits (`resume` in another process, above all) starts a pass at once.
  const std::string prefsPath = preferencesPath(ConfigPath);
  std::optional<FileStamp> prefsSeen;
  // The network and sleep, watched while the loop runs; without a system
  // bus or its services nothing is ever held.
  SystemWatch watch([this](SystemEvent e) {
    // Events before the watch is in place are covered by the loop's first look.
    if (const SystemWatch* w = watch_.load()) onSystem(e, *w);
  });
  watch_ = &watch;
  struct EndHold {
    Agent& agent;
    ~EndHold() {
      {
        std::scoped_lock lock(agent.watchMu_);
        agent.watch_ = nullptr;
      }
      agent.hold_ = static_cast<int>(Hold::None);
    }
  } endHold{*this};
  for (;;) {
    alive();
    {
      std::scoped_lock lock(runMu_);
      runPoked_ = false;
    }
    prefsSeen = stampOf(prefsPath);
    // Offline or held by metering: no pass, so no failure, nothing counted.
    const Hold held = holdNow(watch);
    noteHold(held);
    if (held == Hold::None) {
      if (Error err = Once()) logf(kPassFailed, err);
    }
    alive();
    std::unique_lock lock(runMu_);
    if (interval.count() > 0) {
      // The wait is cut into slices no longer than AliveEvery, each ending
      // with a proof of life; the network's return or a wake ends it.
      const auto until = std::chrono::steady_clock::now() + interval;
      while (!stop.stop_requested() && !runPoked_) {
        auto slice = until - std::chrono::steady_clock::now();
        if (slice <= Duration(0)) break;
        if (AliveEvery.count() > 0 && OnAlive) slice = std::min<Duration>(slice, AliveEvery);
        slice = std::min<Duration>(slice, kPrefsLook);
        runWake_.wait_for(lock, stop, slice, [this] { return runPoked_; });
        alive();
        if (stampOf(prefsPath) != prefsSeen) break;
      }
    }
    if (stop.stop_requested()) return;
  }
}

Error Agent::Remove(const std::string& folderID) {
  Error err = updateConfig([&](Config& c) {
    std::vector<Folder> kept;
    for (const Folder& f : c.folders()) {
      if (f.ID != folderID) kept.push_back(f);
    }
    if (kept.size() == c.folders().size()) return newError("klasör bağlı değil");
    c.Folders = std::move(kept);
    return Error();
  });
  if (err) return err;
  return removeFolderFiles(ConfigPath, folderID);
}

void Agent::recordDelivery(HistoryWriter& history, const Folder& folder, const Entry& e,
                           std::chrono::steady_clock::time_point started, int64_t sent,
                           int64_t chunkBytes) {
  if (historyOff()) return;
  const auto took = std::chrono::steady_clock::now() - started;
  Delivery d;
  d.finished = now();
  d.path = e.Path;
  d.size = e.Size;
  d.modified = e.Modified;
  d.md5 = e.MD5;
  d.server = folder.Server;
  d.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  // What this pass sent of it, in the server's chunks; an empty file is one.
  d.chunks = chunkBytes > 0 ? std::max<int64_t>(1, (sent + chunkBytes - 1) / chunkBytes) : 1;
  if (Error err = history.add(d)) noteHistoryFailure(folder, err);
}

void Agent::recordPass(const Folder& folder, const Result& r, const Error& err) {
  if (historyOff()) return;
  // A pass that sent nothing is not a delivery; a failure is kept once
  // until it changes, not every half minute while the server is away.
  std::string& last = historyErrors_[folder.ID];
  if (err ? err.text() == last : !r.Sent) return;
  last = err ? err.text() : "";
  PassRecord p{now(), r.Wanted, r.Uploaded, r.Failed, last};
  HistoryWriter history(ConfigPath, folder.ID);
  if (Error failed = history.add(p)) noteHistoryFailure(folder, failed);
}

void Agent::noteHistoryFailure(const Folder& folder, const Error& err) {
  // Said once per process: the history never stops a pass.
  if (historyFailed_.insert(folder.ID).second) {
    logf(kHistoryUnwritable, folder.Name, err);
  }
}

void Agent::keepSkipped(const std::string& folderID, const SkipAccount& account) {
  std::string text = encodeSkipped(account, true);
  auto [it, fresh] = skippedWritten_.try_emplace(folderID);
  if (!fresh && it->second == text) return;
  // A process that has not written it yet compares with the file: an
  // unchanged account is not written again by every new process.
  if (fresh && loadFolderFile(ConfigPath, kSkippedFile, folderID) == text) {
    it->second = std::move(text);
    return;
  }
  // Only a written account counts as written; a failed write is tried again.
  if (writeFolderFile(ConfigPath, kSkippedFile, folderID, text)) {
    skippedWritten_.erase(it);
    return;
  }
  it->second = std::move(text);
}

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
