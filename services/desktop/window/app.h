// The object behind the page: overview, choose, connect, reconnect, leave, server, start at login,
// sync now, pause, the upload cap and the proxy.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "base/mutex.h"
#include "platform/autostart.h"
#include "sync/agent.h"
#include "sync/net/http.h"
#include "sync/store/progress_file.h"
#include "window/app_view.h"

namespace kavra {

using PickFunc = std::function<Expected<std::string>()>;
using ChangedFunc = std::function<void()>;

// One per window process. mu_ guards pending_, syncing_ and errors_ only.
// Lock order: the agent's running lock before mu_ (the result hook runs
// inside a pass); nothing takes the agent's locks while holding mu_, and mu_
// is never held while the agent is called or the configuration is read or
// written, except that Overview holds it across the login-item probe and the
// folders' summaries (whose lock the agent takes last, holding nothing else). Change notifications
// fire only with mu_ released.
class App {
 public:
  // newApp: the system's login item, executablePath, and the result hook
  // installed as agent.OnResult.
  explicit App(Agent& agent);
  // finish(), then takes the hook off the agent.
  // REQUIRES: no other thread runs or starts a pass of the agent meanwhile.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The page's operations.
  Expected<kavra::Overview> Overview();
  Expected<std::string> ChooseFolder();
  Expected<FolderView> Connect(const std::string& path, const std::string& code);
  Expected<std::string> Reconnect(const std::string& id);
  kavra::Error Remove(const std::string& id);
  Expected<std::string> SetServer(const std::string& raw);
  kavra::Error SetAutostart(bool on);
  // A pass as soon as may be, returning at once: the background loop's,
  // when it runs; otherwise syncAll on a thread of its own. Clicks while a
  // pass runs make one more pass after it, however many they are. Nothing
  // once finished.
  void SyncNow();
  // Never fails: the default server's panel when the configuration is unreadable.
  std::string PanelURL();

  // The preferences file: a pause for `span` (until resumed when 0), resuming
  // (which starts a pass at once) and the upload cap in bytes per second.
  kavra::Error Pause(Duration span);
  kavra::Error Resume();
  kavra::Error SetUploadLimit(int64_t bytesPerSecond);
  // Whether the background passes wait while the connection is metered.
  kavra::Error SetPauseOnMetered(bool on);
  // The proxy, as `proxy system`, `proxy none` and `proxy set` keep it: mode
  // "system", "none" or "address" (then `address`, checked as the terminal
  // checks it). With an address the credentials become `user` and
  // `password`: no user removes them, and an empty password for the user
  // already kept leaves that user's password as it is. Refused when the
  // administrator's policy sets the proxy.
  kavra::Error SetProxy(const std::string& mode, const std::string& address,
                        const std::string& user, const std::string& password);
  // {"paused": bool, "paused_until": "02.01.2006 15:04" or "", "upload_limit": n,
  //  "network": what holds the background passes ("Çevrimdışı") or "",
  //  "pause_on_metered": bool, "proxy": the way to the server, never a password,
  //  "proxy_mode", "proxy_address", "proxy_user": the user's own setting}
  std::string Settings();

  // Stops watching the progress and waits for the sync-now passes under
  // way; SyncNow starts none after. Before whatever the passes' results
  // reach (the result hook) goes.
  void finish();

  // Fires the change notification: the page and the tray read everything again.
  void changed() { notify(); }

  // Puts start at login back the way the configuration says, once at start-up.
  kavra::Error restoreAutostart();

  // Installed once by the window's start-up; readers see nothing or the whole function.
  void setPick(PickFunc pick);
  void setChanged(ChangedFunc changed);
  // Starts watching the agent's progress: `progressed` is called when the
  // figures of a pass under way move (at most four times a second) and once
  // when the pass is over; nothing while no pass runs. A pass of another
  // process (a terminal's `run` or `once`, the service) counts too, looked
  // at once a second through its progress file; when it ends, and when
  // the preferences file changes, the change notification fires, so that
  // the page and the tray read the files again. Called once.
  void setProgressed(ChangedFunc progressed);

  // The page's view of what is going on: {"progress": the pass under way or
  // null, "folders": {id: the account of files not sent, with the reasons'
  // texts}}. Activity reads the accounts; Progress is the snapshot only.
  Expected<std::string> Activity();
  // The folder's delivery history as JSON for the "Geçmiş" view: its name,
  // how far back the history reaches and its uploads, newest first (at most
  // kHistoryViewRows). "klasör bağlı değil" for an unknown ID.
  Expected<std::string> History(const std::string& id);
  static constexpr size_t kHistoryViewRows = 5000;
  // Writes a support bundle of this configuration into the folder `dir`
  // (sync/diag/support_bundle.h), in Turkish whatever the window's language,
  // which it leaves as it is; returns the archive's path. Blocks until the
  // bundle is written (a doctor's checks included): call it off the
  // window's thread.
  Expected<std::string> SupportBundle(const std::string& dir);
  std::string Progress();
  // Whether, at the last look, a pass of another process on this
  // configuration was under way (and none of this one).
  bool passElsewhere() const { return elsewhere_.load(); }

  // Seams with production defaults.
  std::unique_ptr<autostarter> autostart;
  std::function<Expected<std::string>()> executable;

 private:
  friend class AppTestAccess;  // tests drive the pass and the notifications directly

  void notify();
  void syncAll();
  kavra::Error applyAutostart(bool on);
  std::string server(const Config& c) const;
  void onResult(const Folder& folder, const Result& result, const kavra::Error& err);
  // The way the passes reach the configuration's server now: "doğrudan" or
  // the proxy's label (no password); the desktop's answers kept a minute.
  std::string proxyInEffect();
  std::once_flag routeOnce_;
  std::function<NetRoute(const std::string&)> route_;

  Agent& agent_;
  std::atomic<std::shared_ptr<const PickFunc>> pick_;
  std::atomic<std::shared_ptr<const ChangedFunc>> changed_;

  Mutex mu_;
  std::string pending_ GUARDED_BY(mu_);
  bool syncing_ GUARDED_BY(mu_) = false;
  std::map<std::string, std::string> errors_ GUARDED_BY(mu_);

  // One sync-now pass on a thread of its own; `done` is set as it ends so
  // that finished ones can be joined and dropped.
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  Mutex tasksMu_;
  std::vector<Task> tasks_ GUARDED_BY(tasksMu_);
  bool finished_ GUARDED_BY(tasksMu_) = false;
  // A sync-now thread is going, and whether a click asked for one more
  // pass after the one it runs.
  bool syncGoing_ GUARDED_BY(tasksMu_) = false;
  bool syncAgain_ GUARDED_BY(tasksMu_) = false;

  void watchProgress(std::stop_token stop, ChangedFunc progressed);
  // The pass of another process under way on a folder of this
  // configuration, as its snapshot's JSON; "" when none.
  std::string elsewhereProgress();
  std::atomic<bool> elsewhere_{false};
  std::jthread progressWatch_;
  // The progress shared with a status in another process, while watching.
  std::unique_ptr<ProgressFile> progressFile_;
};

}  // namespace kavra
