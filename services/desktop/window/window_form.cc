// The window form without the window system.
#include "window/window_form.h"

#include <algorithm>
#include <cstdlib>

#include "base/jsonio.h"
#include "base/translate.h"
#include "window/dispatch.h"
#include "window/window.h"

namespace kavra {

// JSON escaping keeps the address inside one string literal: a"b gives window.location.href =
// "a\"b"; so a quote in the address cannot end the string and start code of its own.
std::string panelScript(const std::string& address) {
  std::string s = "window.location.href = ";
  appendJsonString(s, address);
  return s + ";";
}

// A configuration that cannot be read is no error here: the presence then starts unseeded. The
// hooks below capture `this`, so they have to be out of use before the form goes.
WindowForm::WindowForm(Agent& agent) : agent_(agent), app_(agent) {
  if (auto cfg = loadConfig(agent_.ConfigPath); !cfg.err) presence_.seed(cfg.value, agent_);
  // The App's result hook first, so that the page's record is up to date.
  agent_.OnResult = [this, hook = agent_.OnResult](const Folder& f, const Result& r,
                                                   const Error& e) {
    // The hook may be empty, and calling an empty std::function throws.
    if (hook) hook(f, r, e);
    onResult(f, r, e);
  };
  // Replaces whatever pass hook was set, where the result hook above is chained. Code that wants
  // to see passes too has to wrap this one after construction.
  agent_.OnPass = [this](PassEvent e) { onPass(e); };
}

WindowForm::~WindowForm() {
  // The stop request comes before the join; without it the loop would go on and the join would not
  // return.
  stop_.request_stop();
  if (loop_.joinable()) loop_.join();
  // The sync-now passes still report to this form's members: they end first.
  app_.finish();
  // Cleared after both waits, since a pass still running until then calls it. The agent outlives
  // the form and would otherwise keep a closure over a dead `this`.
  agent_.OnPass = nullptr;
}

// Needs no window yet: the closures look the shell up when they run. They hold `this`, so the
// settings must not be used after the form is gone.
WindowSettings WindowForm::settings(bool hidden) {
  WindowSettings s;
  s.title = "Kavra";
  s.width = 1180;
  s.height = 820;
  s.minWidth = 720;
  s.minHeight = 520;
  // Has to equal --bg in the page's app.css; a test compares the two.
  s.background = {247, 248, 248, 255};
  s.hidden = hidden;
  s.startPage = "index.html";
  s.menu.menus.push_back(kavraMenu());
  s.menu.menus.push_back(helpMenu());
  s.trayMenu = trayMenu();
  s.bind = [this](std::string_view method, std::string_view params) {
    return dispatch(app_, method, params);
  };
  s.instanceID = "dev.halvik.kavra.desktop";
  s.programName = "kavra-desktop";
  s.startUp = [this](Shell& shell) { startUp(shell); };
  s.shutDown = [this] { shutDown(); };
  s.secondStart = [this](const std::vector<std::string>& args, const std::string&) {
    secondStart(args);
  };
  s.language = currentLanguage();
  s.chooseLanguage = [this](Language lang) { chooseLanguage(lang); };
  return s;
}

// Actions that need the window do nothing until the start-up step has
// stored it.
Menu WindowForm::kavraMenu() {
  // `fn` is copied into the returned action, which therefore does not depend on this local helper.
  // The shell is loaded at each click, so an action built before start-up works after it.
  auto withShell = [this](void (*fn)(Shell&)) {
    return [this, fn] {
      if (Shell* s = shell()) fn(*s);
    };
  };
  Menu m{"Kavra", {}};
  // Also the way back after Panel or the history has replaced the page in the window.
  m.items.push_back({"Klasörler", "1", withShell([](Shell& s) { s.reload(); })});
  m.items.push_back({"Panel", "2", [this] { openPanel(shell(), app_.PanelURL()); }});
  m.items.push_back({"Şimdi eşitle", "e", [this] { app_.SyncNow(); }});
  m.items.push_back({"", "", nullptr, true});
  m.items.push_back({"1 saat duraklat", "", [this] { pauseFor(std::chrono::hours(1)); }, false,
                     MenuItem::When::Running});
  m.items.push_back({"Sürdür", "", [this] { resume(); }, false, MenuItem::When::Paused});
  m.items.push_back({"", "", nullptr, true});
  m.items.push_back({"Pencereyi gizle", "w", withShell([](Shell& s) { s.hide(); })});
  m.items.push_back({"Çıkış", "q", withShell([](Shell& s) { s.quit(); })});
  return m;
}

Menu WindowForm::helpMenu() {
  Menu m{"Yardım", {}};
  // The history page is one of the embedded page's files (the shell serves
  // them under kavra://app/), reached from the web panel too.
  m.items.push_back({"Geçmiş", "", [this] {
                       if (Shell* s = shell()) s->eval(panelScript("kavra://app/history.html"));
                     }});
  m.items.push_back({"Destek paketi oluştur", "", [this] { makeSupportBundle(); }});
  return m;
}

void WindowForm::makeSupportBundle() {
  // The exchange tests and claims the flag in one step, so of two requests at the same moment one
  // goes on.
  if (bundling_.exchange(true)) return;
  // The flag is cleared before the notice is sent, so the earlier thread may still be busy with
  // it. It ends before a new one starts.
  if (bundle_.joinable()) bundle_.join();
  bundle_ = std::jthread([this] {
    const char* home = std::getenv("HOME");
    // HOME counts when it is an absolute path. Unset, empty or relative, as in "ev/x", it gives
    // way to the working directory.
    auto made = app_.SupportBundle(home != nullptr && home[0] == '/' ? home : ".");
    Notice n{"kavra-support-bundle", "", ""};
    if (made.err) {
      n.title = tr("Destek paketi yazılamadı");
      n.body = made.err.text();
    } else {
      n.title = tr("Destek paketi hazır");
      n.body = made.value + "\n" +
               tr("Dosya içerikleri, erişim anahtarları ve parolalar pakette yok; dosya, klasör "
                  "ve şirket adları takma adlarla değiştirildi.");
    }
    // Free before the notice: whoever sees it may ask for another at once.
    bundling_ = false;
    if (Shell* s = shell()) s->sendNotice(n);
  });
}

std::vector<MenuItem> WindowForm::trayMenu() {
  std::vector<MenuItem> items;
  items.push_back({"Klasörleri göster", "", [this] {
                     if (Shell* s = shell()) {
                       s->unminimise();
                       s->show();
                     }
                   }});
  items.push_back({"Şimdi eşitle", "", [this] { app_.SyncNow(); }});
  items.push_back({"1 saat duraklat", "", [this] { pauseFor(std::chrono::hours(1)); }, false,
                   MenuItem::When::Running});
  items.push_back({"Sürdür", "", [this] { resume(); }, false, MenuItem::When::Paused});
  items.push_back({"", "", nullptr, true});
  items.push_back({"Çıkış", "", [this] {
                     if (Shell* s = shell()) s->quit();
                   }});
  return items;
}

// The reread follows a failed write as well, so the tray shows what the preferences say and not
// what was asked for.
void WindowForm::pauseFor(Duration span) {
  if (Error err = app_.Pause(span)) agent_.logf(kPreferencesUnwritable, err);
  reread();
}

// A failed write is logged and the language still changes for this run. setLanguage goes first,
// because the shell redraws its texts in the current language.
void WindowForm::chooseLanguage(Language lang) {
  if (Error err =
          agent_.updatePreferences([lang](Preferences& p) { p.Language = languageCode(lang); })) {
    agent_.logf(kPreferencesUnwritable, err);
  }
  setLanguage(lang);
  if (Shell* s = shell()) s->languageChanged();
}

void WindowForm::resume() {
  if (Error err = app_.Resume()) agent_.logf(kPreferencesUnwritable, err);
  reread();
}

void WindowForm::onResult(const Folder& folder, const Result& result, const Error& err) {
  // The presence takes the result even without a window; notices it returns before start-up are
  // dropped.
  std::vector<Notice> notices = presence_.result(folder, result, err);
  Shell* s = shell();
  if (s) {
    for (const Notice& n : notices) s->sendNotice(n);
  }
  updateTray();
}

void WindowForm::onPass(PassEvent event) {
  presence_.pass(event);
  if (event == PassEvent::Held) {
    // The reason is fetched before updateTray, so that the tray state is worked out with it.
    presence_.setHold(agent_.hold());
    // The page shows the hold in its status area.
    app_.changed();
  }
  updateTray();
}

void WindowForm::reread() {
  // Held across updateTray, which takes trayMu_: the order is rereadMu_, then trayMu_, and the
  // reverse could deadlock. An unreadable configuration leaves the folders as they were while the
  // pause is still read.
  MutexLock lock(rereadMu_);
  if (auto cfg = loadConfig(agent_.ConfigPath); !cfg.err) presence_.keepOnly(cfg.value);
  presence_.setPaused(agent_.preferences().pausedAt(agent_.now()));
  updateTray();
}

void WindowForm::updateTray() {
  Shell* s = shell();
  if (!s) return;
  // Read under the lock, so that what is sent last is the latest state.
  MutexLock lock(trayMu_);
  TrayState state = presence_.tray();
  // trayShown_ begins as Idle, so without traySent_ a first state of Idle would count as already
  // shown and never be sent.
  if (traySent_ && state == trayShown_) return;
  traySent_ = true;
  trayShown_ = state;
  s->setTray(state);
}

void WindowForm::startUp(Shell& shell) {
  // Stored first: the reread below reaches the tray through it, and returns without sending
  // anything while it is null.
  shell_.store(&shell);
  app_.setPick([&shell] { return shell.chooseFolder(kChooserTitle); });
  app_.setChanged([this, &shell] {
    shell.emit(kChangedEvent);
    reread();
  });
  app_.setProgressed([this, &shell] {
    shell.emit("kavra:progress");
    presence_.setElsewhere(app_.passElsewhere());
    updateTray();
  });
  reread();
  if (Error err = app_.restoreAutostart()) {
    agent_.logf(kAutostartUpdateFailed, err);
  }
  // The token comes from stop_, not from the thread's own stop source, so shutDown can signal
  // without touching loop_. `interval` is read on the new thread and has to be set before startUp.
  loop_ = std::jthread([this, stop = stop_.get_token()] { agent_.Run(stop, interval); });
}

void WindowForm::shutDown() { stop_.request_stop(); }

void WindowForm::secondStart(const std::vector<std::string>& args) {
  // The login item starts the program with --hidden; it must not pop up a
  // window that the user has hidden.
  if (std::find(args.begin(), args.end(), "--hidden") != args.end()) return;
  Shell* s = shell();
  if (!s) return;
  s->unminimise();
  s->show();
}

void openPanel(Shell* shell, const std::string& address) {
  // The null check is here because the menu passes shell() on unchecked.
  if (shell) shell->eval(panelScript(address));
}

}  // namespace kavra
