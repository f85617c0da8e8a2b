// The object behind the page: its operations, the passes it starts and what it tells the page.
#include "window/app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <optional>

#include "base/jsonio.h"
#include "base/pathutil.h"
#include "base/plain_errors.h"
#include "base/redact.h"
#include "base/timeutil.h"
#include "sync/diag/support_bundle.h"
#include "sync/net/client.h"
#include "sync/net/proxy.h"
#include "sync/store/account.h"
#include "sync/store/config_files.h"
#include "sync/store/history.h"
#include "sync/store/proxy_auth.h"
#include "sync/warm.h"

namespace kavra {

// Carries out what the page asks for, runs sync passes in the background and tells the page when
// something changed. Operations load the configuration afresh and act through agent_. SyncNow
// hands a request to the agent or runs the pass on a task of its own; results come back through
// OnResult into errors_, which Overview() shows. A second thread, started by setProgressed,
// watches progress and changes made by other processes. mu_ guards pending_, syncing_ and errors_,
// tasksMu_ the tasks and their flags. finish() ends both kinds of thread before the members go.
App::App(Agent& agent) : autostart(systemAutostart()), executable(executablePath), agent_(agent) {
  agent_.OnResult = [this](const Folder& folder, const Result& result, const Error& err) {
    onResult(folder, result, err);
  };
}

// The threads are joined first, so no pass of theirs is still running when OnResult, which
// captures this, is taken back.
App::~App() {
  finish();
  agent_.OnResult = nullptr;
}

// Ends the watcher, then the passes. A pass under way is waited for, but no further one starts. A
// second call finds nothing left to join.
void App::finish() {
  if (progressWatch_.joinable()) {
    progressWatch_.request_stop();
    agent_.Progress.poke();
    progressWatch_.join();
  }
  progressFile_.reset();
  std::vector<Task> tasks;
  {
    MutexLock lock(tasksMu_);
    // Set under the same lock as the swap, so SyncNow cannot add a task after the list is emptied.
    // The join happens outside the lock, because a task takes tasksMu_ before it can end.
    finished_ = true;
    tasks.swap(tasks_);
  }
  tasks.clear();  // joins
}

// The callback is swapped as a whole behind a shared pointer, so a call already running keeps the
// old one alive.
void App::setPick(PickFunc pick) { pick_.store(std::make_shared<const PickFunc>(std::move(pick))); }

void App::setChanged(ChangedFunc changed) {
  changed_.store(std::make_shared<const ChangedFunc>(std::move(changed)));
}

void App::setProgressed(ChangedFunc progressed) {
  // Takes effect once: a later call, or one with an empty function, changes nothing.
  if (progressWatch_.joinable() || !progressed) return;
  progressFile_ = std::make_unique<ProgressFile>(agent_.Progress, agent_.ConfigPath);
  progressWatch_ = std::jthread([this, progressed = std::move(progressed)](std::stop_token stop) {
    watchProgress(stop, progressed);
  });
}

// Runs on its own thread until stopped, comparing each round with the last so that a pass standing
// still causes no calls. progressed() says that the progress to show changed, notify() that stored
// files may have.
void App::watchProgress(std::stop_token stop, ChangedFunc progressed) {
  std::mutex mu;
  std::condition_variable_any wake;
  ProgressSnapshot last;
  std::string lastElsewhere;
  const std::string prefsPath = preferencesPath(agent_.ConfigPath);
  std::optional<FileStamp> prefsSeen = stampOf(prefsPath);
  // Other processes' progress files lie beside the configuration and are
  // written by renaming, so while none is being shown the folder's own
  // stamp tells whether there is anything new to read.
  const std::string configDir = std::filesystem::path(agent_.ConfigPath).parent_path().string();
  std::optional<FileStamp> dirSeen;
  for (unsigned tick = 0; !stop.stop_requested(); ++tick) {
    ProgressSnapshot now = agent_.Progress.snapshot();
    if (now.active()) {
      if (!now.sameAs(last)) progressed();
      last = std::move(now);
    } else {
      if (last.active()) progressed();  // the pass is over: once
      last = std::move(now);
    }
    // Other processes' passes and the preferences, once a second.
    if (tick % 4 == 0) {
      // (A pass shown is read again each time: one whose process died
      // leaves its file behind, unchanged, until it is too old to show.)
      std::optional<FileStamp> dir = stampOf(configDir);
      if (dir != dirSeen || !lastElsewhere.empty()) {
        dirSeen = std::move(dir);
        // While a pass of our own is active, another process's pass counts as ended, since
        // Progress() would show ours anyway.
        std::string elsewhere = last.active() ? "" : elsewhereProgress();
        if (elsewhere != lastElsewhere) {
          const bool ended = elsewhere.empty();
          elsewhere_.store(!ended);
          lastElsewhere = std::move(elsewhere);
          progressed();
          if (ended) notify();  // what it did is in the files now
        }
      }
      std::optional<FileStamp> stamp = stampOf(prefsPath);
      if (stamp != prefsSeen) {
        prefsSeen = stamp;
        notify();
      }
    }
    std::unique_lock lock(mu);
    // Four times a second at most; a stop ends the wait.
    wake.wait_for(lock, stop, std::chrono::milliseconds(250), [] { return false; });
  }
}

// The first folder in configuration order with a live pass decides; an unreadable configuration
// counts as none.
std::string App::elsewhereProgress() {
  auto cfg = loadConfig(agent_.ConfigPath);
  if (cfg.err) return "";
  const int64_t now = wallNow().sec;
  for (const Folder& f : cfg.value.folders()) {
    std::string live = folderProgress(agent_.ConfigPath, f.ID, now, ::getpid());
    if (!live.empty()) return live;
  }
  return "";
}

std::string App::Progress() {
  ProgressSnapshot s = agent_.Progress.snapshot();
  if (s.active()) return encodeProgress(s);
  std::string elsewhere = elsewhereProgress();
  return elsewhere.empty() ? "null" : elsewhere;
}

Expected<std::string> App::Activity() {
  auto cfg = loadConfig(agent_.ConfigPath);
  if (cfg.err) return {"", cfg.err};
  std::vector<std::pair<std::string, SkipAccount>> accounts;
  for (const Folder& f : cfg.value.folders()) {
    std::string text = loadFolderFile(agent_.ConfigPath, kSkippedFile, f.ID);
    auto account = decodeSkipped(text.empty() ? "{}" : text);
    // An account that cannot be decoded leaves out its own folder, not the whole answer.
    if (account.err) continue;
    accounts.emplace_back(f.ID, std::move(account.value));
  }
  return {encodeActivity(Progress(), accounts), {}};
}

Expected<std::string> App::History(const std::string& id) {
  auto cfg = loadConfig(agent_.ConfigPath);
  if (cfg.err) return {"", cfg.err};
  auto folder = cfg.value.findByID(id);
  if (!folder) return {"", newError("klasör bağlı değil")};
  const kavra::History h = readHistory(agent_.ConfigPath, id);
  JsonWriter w;
  w.beginObject().key("name").string(folder->Name);
  w.key("since").string(h.since.isZero() ? "" : formatLocalMinute(h.since));
  w.key("deliveries").beginArray();
  size_t shown = 0;
  // Walks backwards from the last entry stored and stops after kHistoryViewRows; "total" below
  // still counts all of them.
  for (auto it = h.deliveries.rbegin(); it != h.deliveries.rend() && shown < kHistoryViewRows;
       ++it, ++shown) {
    w.beginObject();
    writeMembers(w, *it);
    w.key("finished_local").string(formatLocalMinute(it->finished));
    w.endObject();
  }
  w.endArray().key("total").integer(static_cast<int64_t>(h.deliveries.size())).endObject();
  return {w.take(), {}};
}

Expected<std::string> App::SupportBundle(const std::string& dir) {
  const std::string path = dir + "/" + bundleFileName();
  if (Error err = writeSupportBundle(agent_.ConfigPath, path, false)) return {"", err};
  return {path, {}};
}

namespace {

// The identifying fields only; the rest of a FolderView stays empty.
FolderView viewOf(const Folder& f) {
  FolderView v;
  v.ID = f.ID;
  v.Name = f.Name;
  v.Path = f.Path;
  v.Company = f.Company;
  return v;
}

}  // namespace

std::string App::server(const Config& c) const {
  return c.Server.empty() ? std::string(defaultServer) : c.Server;
}

// Loads the pointer once, so the function tested is the one called even if setChanged swaps it
// meanwhile. Call it without mu_ held: a callback that asks for Overview() at once would need that
// lock.
void App::notify() {
  auto changed = changed_.load();
  if (changed && *changed) (*changed)();
}

Expected<kavra::Overview> App::Overview() {
  auto cfg = loadConfig(agent_.ConfigPath);
  if (cfg.err) return {{}, cfg.err};
  kavra::Overview o;
  MutexLock lock(mu_);
  o.Server = server(cfg.value);
  o.Panel = o.Server + "/app";
  if (autostart) {
    auto enabled = autostart->enabled();
    o.Autostart = !enabled.err && enabled.value;
  }
  o.Syncing = syncing_;
  o.Pending = pending_;
  for (const Folder& f : cfg.value.folders()) {
    FolderSummary summary = agent_.summary(f, SummaryParts::StateAndAccount);
    StateSummary& state = summary.state;
    FolderView v = viewOf(f);
    v.Revoked = f.Revoked;
    v.LastRun = state.LastRun.isZero() ? "" : formatLocalMinute(state.LastRun);
    v.Files = state.Files;
    v.Note = std::move(state.Note);
    // errors_ knows just the results this process was given; the folder's account fills in below
    // when it has nothing.
    auto err = errors_.find(f.ID);
    if (err != errors_.end()) v.Error = err->second;
    // The last pass of whichever process ran it: its error and the files
    // the list's limit left out.
    const SkipAccount account = summary.skipped.value_or(SkipAccount());
    // Our own error comes first. One taken from the account goes into ErrorText only; v.Error
    // stays empty then.
    const std::string& lastError = v.Error.empty() ? account.error : v.Error;
    if (!lastError.empty()) v.ErrorText = plainSentence(lastError);
    // Another process holding the folder on this machine is why no pass of
    // ours sends it now: said before an older error.
    if (!f.Revoked) {
      if (std::optional<LockHolder> held = agent_.heldElsewhere(f)) {
        v.ErrorText = heldElsewhereText(*held);
      }
    }
    v.OverLimit = account[SkipReason::OverLimit].count;
    if (v.OverLimit > 0) v.OverLimitText = overLimitText(v.OverLimit);
    o.Folders.push_back(std::move(v));
  }
  return {std::move(o), {}};
}

Expected<std::string> App::ChooseFolder() {
  auto pick = pick_.load();
  if (!pick || !*pick) return {"", newError("klasör seçilemiyor")};
  // Runs without mu_, as choosing may take a while and Overview() needs the lock meanwhile.
  auto chosen = (*pick)();
  if (chosen.err || chosen.value.empty()) return {"", chosen.err};
  MutexLock lock(mu_);
  pending_ = chosen.value;
  return {chosen.value, {}};
}

// Pairs a folder and asks for a pass at once. An empty path means the one ChooseFolder or
// Reconnect left in pending_, which is cleared only after success, so a mistyped code can be tried
// again without choosing anew.
Expected<FolderView> App::Connect(const std::string& path, const std::string& code) {
  std::string chosen = path;
  if (chosen.empty()) {
    MutexLock lock(mu_);
    chosen = pending_;
  }
  if (chosen.empty()) return {{}, newError("önce klasörü seçin")};
  auto cfg = loadConfig(agent_.ConfigPath);
  if (cfg.err) return {{}, cfg.err};

  auto folder = agent_.Connect(server(cfg.value), code, chosen);
  if (folder.err) return {{}, folder.err};
  {
    MutexLock lock(mu_);
    pending_.clear();
    errors_.erase(folder.value.ID);
  }
  // The first connection switches start at login on, unless the user has chosen.
  if (!cfg.value.Autostart.has_value()) {
    // A failure here is just logged: the folder is connected either way.
    if (Error err = SetAutostart(true)) agent_.logf(kAutostartFailed, err);
  }
  SyncNow();
  return {viewOf(folder.value), {}};
}

// Connects nothing itself: it checks that the folder's path still exists and puts it in pending_,
// for a Connect() with a new code and an empty path.
Expected<std::string> App::Reconnect(const std::string& id) {
  auto cfg = loadConfig(agent_.ConfigPath);
  if (cfg.err) return {"", cfg.err};
  auto folder = cfg.value.findByID(id);
  if (!folder) return {"", newError("klasör bağlı değil")};
  struct stat st {};
  if (::stat(folder->Path.c_str(), &st) != 0) {
    return {"", newError("klasör bu bilgisayarda bulunamadı: " + baseName(folder->Path))};
  }
  MutexLock lock(mu_);
  pending_ = folder->Path;
  return {folder->Path, {}};
}

Error App::Remove(const std::string& id) {
  if (Error err = agent_.Remove(id)) return err;
  {
    MutexLock lock(mu_);
    errors_.erase(id);
  }
  notify();
  return {};
}

Expected<std::string> App::SetServer(const std::string& raw) {
  auto normalized = normalizeServer(raw);
  if (normalized.err) return {"", normalized.err};
  if (Error err = agent_.mayChange("server")) return {"", err};
  Error err = agent_.updateConfig([&](Config& c) {
    c.Server = normalized.value;
    return Error();
  });
  // The address goes back even when it could not be stored.
  return {normalized.value, err};
}

// The system's setting comes first: if that fails, the choice is not recorded. Recording false
// matters too, as Connect() switches autostart on only while no choice is stored.
Error App::SetAutostart(bool on) {
  if (Error err = applyAutostart(on)) return err;
  notify();
  return agent_.updateConfig([&](Config& c) {
    c.Autostart = on;
    return Error();
  });
}

Error App::applyAutostart(bool on) {
  if (!on) return autostart->set(false, "");
  auto path = executable();
  if (path.err) return path.err;
  return autostart->set(true, path.value);
}

// Applies a stored "on" again with the executable's present path; "off" and no choice leave the
// system alone.
Error App::restoreAutostart() {
  auto cfg = loadConfig(agent_.ConfigPath);
  if (cfg.err) return cfg.err;
  if (cfg.value.Autostart.value_or(false)) return applyAutostart(true);
  return {};
}

std::string App::PanelURL() {
  auto cfg = loadConfig(agent_.ConfigPath);
  if (cfg.err) return std::string(defaultServer) + "/app";
  return server(cfg.value) + "/app";
}

Error App::Pause(Duration span) {
  auto until = agent_.Pause(span.count() == 0 ? std::nullopt : std::optional<Duration>(span));
  notify();
  return until.err;
}

Error App::Resume() {
  if (Error err = agent_.Resume()) return err;
  SyncNow();
  return {};
}

Error App::SetUploadLimit(int64_t bytesPerSecond) {
  if (bytesPerSecond < 0) return newError("hız sınırı eksi olamaz");
  if (Error err = agent_.mayChange("upload_limit")) return err;
  Error err = agent_.updatePreferences([&](Preferences& p) { p.UploadLimit = bytesPerSecond; });
  notify();
  return err;
}

Error App::SetPauseOnMetered(bool on) {
  Error err = agent_.updatePreferences([&](Preferences& p) { p.PauseOnMetered = on; });
  // After the update, so that the hold is judged by the new preference.
  agent_.recheckHold();
  notify();
  return err;
}

// Checks its input before storing: an unknown mode, a bad address or a password without a user
// changes nothing. "system" leaves setting empty, and both it and "none" pass no auth.
Error App::SetProxy(const std::string& mode, const std::string& address, const std::string& user,
                    const std::string& password) {
  if (Error err = agent_.mayChange("proxy")) return err;
  std::string setting;
  std::optional<ProxyAuth> auth;
  if (mode == "none") {
    setting = std::string(kProxyNone);
  } else if (mode == "address") {
    auto normal = normalizeProxyAddress(address);
    if (normal.err) return normal.err;
    setting = normal.value;
    if (user.empty() && !password.empty()) return newError("parola için kullanıcı adı da verin");
    auth.emplace();
    auth->User = user;
    auth->Password = password;
    if (!user.empty() && password.empty()) {
      // The form never shows the password kept: left empty, it stays.
      auto kept = loadProxyAuth(agent_.ConfigPath);
      // Only for the same user: a new name with an empty password is stored with none.
      if (!kept.err && kept.value.User == user) auth->Password = kept.value.Password;
    }
  } else if (mode != "system") {
    return newError("vekil sunucu seçimi anlaşılamadı");
  }
  Error err = keepProxySetting(
      agent_.ConfigPath, setting, auth,
      [this](const std::function<void(Preferences&)>& fn) { return agent_.updatePreferences(fn); });
  notify();
  return err;
}

std::string App::Settings() {
  kavra::Preferences p = agent_.preferences();
  SettingsView s;
  const Time now = agent_.now();
  s.Paused = p.pausedAt(now);
  if (s.Paused && !p.pauseEnd(now).isZero()) s.PausedUntil = formatLocalMinute(p.pauseEnd(now));
  s.UploadLimit = p.UploadLimit;
  const Policy policy = agent_.policy();
  for (std::string_view setting : kPolicySettings) {
    if (!policy.userMay(setting)) s.Managed.emplace_back(setting);
  }
  s.Network = holdText(agent_.hold());
  s.PauseOnMetered = p.PauseOnMetered;
  s.Proxy = proxyInEffect();
  if (p.Proxy == kProxyNone) {
    s.ProxyMode = "none";
  } else if (!p.Proxy.empty() && p.Proxy != kProxySystem) {
    s.ProxyMode = "address";
    s.ProxyAddress = hideUserInfo(p.Proxy);
  }
  s.ProxyUser = loadProxyAuth(agent_.ConfigPath).value.User;
  return encodeSettings(s);
}

std::string App::proxyInEffect() {
  // The route function is built once, on first use, and kept; the server's address is read on each
  // call, so a changed server counts at once.
  std::call_once(routeOnce_,
                 [this] { route_ = routeFromSettings(agent_.ConfigPath, {}, agent_.PolicyPath); });
  std::string address = std::string(defaultServer);
  if (auto cfg = loadConfig(agent_.ConfigPath); !cfg.err) address = server(cfg.value);
  const NetRoute r = route_(address + "/api/desktop/");
  return r.proxy.empty() ? "doğrudan" : r.label;
}

// Asks for a pass without waiting for it. If the agent takes the request, nothing more is done;
// otherwise one task runs the passes, and requests made meanwhile collapse into a flag: three
// calls during a pass cause one further pass, not three.
void App::SyncNow() {
  {
    MutexLock lock(tasksMu_);
    if (finished_) return;
  }
  if (agent_.SyncSoon()) return;
  auto done = std::make_shared<std::atomic<bool>>(false);
  MutexLock lock(tasksMu_);
  if (finished_) return;
  if (syncGoing_) {
    syncAgain_ = true;
    return;
  }
  syncGoing_ = true;
  std::erase_if(tasks_, [](const Task& t) { return t.done->load(); });  // joins the finished
  tasks_.push_back(Task{done, std::jthread([this, done] {
                          for (;;) {
                            syncAll();
                            MutexLock lock(tasksMu_);
                            // Decided under the lock SyncNow takes: a request either sets the flag
                            // before this test or finds syncGoing_ false and starts a new task, so
                            // none is lost.
                            if (!syncAgain_ || finished_) {
                              syncGoing_ = false;
                              break;
                            }
                            syncAgain_ = false;
                          }
                          // Last, once the lock is released: SyncNow joins tasks marked done while
                          // it holds tasksMu_, so marking earlier could deadlock.
                          done->store(true);
                        })});
}

// One pass, with syncing_ set around it and the page told at both ends. The lock is let go before
// notify() and the pass, because onResult and Overview() take it too.
void App::syncAll() {
  {
    MutexLock lock(mu_);
    syncing_ = true;
  }
  notify();
  if (Error err = agent_.Once()) agent_.logf(kPassFailed, err);
  {
    MutexLock lock(mu_);
    syncing_ = false;
  }
  notify();
}

// A success erases the folder's earlier error, so errors_ holds an entry only while the latest
// result was a failure.
void App::onResult(const Folder& folder, const Result&, const Error& err) {
  {
    MutexLock lock(mu_);
    if (err) {
      errors_[folder.ID] = err.text();
    } else {
      errors_.erase(folder.ID);
    }
  }
  notify();
}

}  // namespace kavra
