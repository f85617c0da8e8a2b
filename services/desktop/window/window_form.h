// The window form without the window system: the window's description, its
// menu actions, the start-up and shutdown steps and the second-start handler.
#pragma once

#include <atomic>
#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "sync/agent.h"
#include "window/app.h"
#include "window/presence.h"
#include "window/shell.h"

namespace kavra {

inline constexpr char kChooserTitle[] = "Kavra'nın okuyacağı klasörü seçin";
inline constexpr char kChangedEvent[] = "kavra:changed";

// The values that the window's closures share: the App, the window context
// (filled by the start-up step) and the background loop with its stop signal.
class WindowForm {
 public:
  explicit WindowForm(Agent& agent);
  // Stops the background loop and waits for it, a pass under way included,
  // then for the App's sync-now passes. The shell given to startUp must
  // outlive the form (its calls may come until then). The real window ends
  // without waiting for a pass under way, and so goes without this while
  // one runs (gtk/shell.cc).
  ~WindowForm();
  WindowForm(const WindowForm&) = delete;
  WindowForm& operator=(const WindowForm&) = delete;

  // The window, its menu and its steps, all bound to this form.
  WindowSettings settings(bool hidden);

  // Stores the window context, installs the App's chooser and change
  // notification, renews start at login and starts the background loop.
  void startUp(Shell& shell);
  // Asks the background loop to stop; returns at once.
  void shutDown();
  // Shows the window unless any argument is exactly "--hidden".
  void secondStart(const std::vector<std::string>& args);

  App& app() { return app_; }
  Presence& presence() { return presence_; }
  // The window context, or nullptr before the start-up step.
  Shell* shell() const { return shell_.load(); }

  Duration interval = std::chrono::seconds(30);  // between background passes

 private:
  Menu kavraMenu();
  Menu helpMenu();
  // Writes a support bundle into the home folder on a thread of its own and
  // tells the user where it is with a desktop notification; a second request
  // while one is being written is ignored.
  void makeSupportBundle();
  std::vector<MenuItem> trayMenu();
  void pauseFor(Duration span);
  // Keeps `lang` in the preferences and shows the window in it at once.
  void chooseLanguage(Language lang);
  void resume();
  // A folder's result and a pass's start or end, after the App has seen them.
  void onResult(const Folder& folder, const Result& result, const Error& err);
  void onPass(PassEvent event);
  // Takes the removed folders and the pause from the files, then updates the tray.
  void reread() EXCLUDES(rereadMu_);
  // Hands the tray state to the window when it has changed.
  void updateTray() EXCLUDES(trayMu_);

  Agent& agent_;
  App app_;
  Presence presence_;
  // One reread at a time: one that read the files first must not hand the
  // tray its older state after one that read them later.
  Mutex rereadMu_ ACQUIRED_BEFORE(trayMu_);
  Mutex trayMu_;
  bool traySent_ GUARDED_BY(trayMu_) = false;
  TrayState trayShown_ GUARDED_BY(trayMu_) = TrayState::Idle;
  std::atomic<Shell*> shell_{nullptr};
  std::stop_source stop_;
  std::atomic<bool> bundling_{false};
  std::jthread bundle_;  // the support bundle being written, joined before the rest goes
  std::jthread loop_;    // last: stopped and joined before the rest goes
};

// Shows `address` in the window in place of the page. Nothing without a window.
void openPanel(Shell* shell, const std::string& address);

}  // namespace kavra
