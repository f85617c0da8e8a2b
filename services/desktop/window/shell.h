// The window shell seam: one window with one web view, its menu, the page
// bridge and the single-instance lock. window/gtk/shell.cc implements it;
// tests fake it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/translate.h"

namespace kavra {

class Shell;

// One entry of a program menu: a text item with an action, or a separator.
// `key` is the shortcut's key in lower case, used with the platform's
// primary modifier (Control on Linux); empty for none.
struct MenuItem {
  std::string label;
  std::string key;
  std::function<void()> action;
  bool separator = false;
  // Offered only while passes run normally, or only while they are paused
  // (hidden in the tray, disabled in the menu bar otherwise).
  enum class When { Always, Running, Paused } when = When::Always;
};

// The tray icon's look.
// Offline and Metered: the background passes wait for the network (sync/hold.h).
enum class TrayState { Idle, Syncing, Attention, Paused, Offline, Metered };

// One desktop notification. A later one with the same id replaces it;
// clicking it shows the window.
struct Notice {
  std::string id;
  std::string title;
  std::string body;
};

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};

// The menu bar from left to right: the shell's standard application menu
// (hide, quit), the program's menus, the shell's standard Edit menu.
struct MenuBar {
  bool appMenu = true;
  std::vector<Menu> menus;
  bool editMenu = true;
};

// The page's call: method and JSON array of arguments in, JSON result out.
using BindFunc =
    std::function<Expected<std::string>(std::string_view method, std::string_view paramsJson)>;

struct WindowSettings {
  std::string title;
  int width = 0, height = 0;
  int minWidth = 0, minHeight = 0;
  struct Rgba {
    int r = 255, g = 255, b = 255, a = 255;
  } background;
  bool hidden = false;    // not shown at start
  std::string startPage;  // the embedded start document, e.g. "index.html"
  MenuBar menu;
  // The tray icon's menu; no tray icon when empty.
  std::vector<MenuItem> trayMenu;
  BindFunc bind;            // page calls run on the shell's worker threads
  std::string instanceID;   // the single-instance lock
  std::string programName;  // on Linux: the program and icon name

  // Called once on a worker thread of the shell while the window opens.
  std::function<void(Shell&)> startUp;
  // Called once after the event loop has ended and the window is closed.
  std::function<void()> shutDown;
  // A later start of the program, with its arguments (program name left out)
  // and working directory; called on the shell's UI task, one at a time.
  std::function<void(const std::vector<std::string>& args, const std::string& cwd)> secondStart;
  // The language menu, after the program's menus: the language shown as
  // chosen and what choosing one does (called on a worker thread). No such
  // menu when unset. Menu, tray and dialog texts are given in Turkish and
  // shown in the current language (base/translate.h).
  Language language = Language::Turkish;
  std::function<void(Language)> chooseLanguage;
};

// The window context. Every operation may be called from any thread; those
// that touch the window are carried out on the UI thread in call order.
class Shell {
 public:
  virtual ~Shell() = default;

  // Blocks until the application quits and every page call and the
  // start-up step have ended; from then on the operations below do nothing.
  // A second start of the program with the same instanceID hands its
  // arguments over and returns no error.
  virtual Error run(const WindowSettings& settings) = 0;

  // Delivers the named event, without data, to the page's listeners.
  virtual void emit(const std::string& name) = 0;
  // Runs a script in the web view's current document.
  virtual void eval(const std::string& script) = 0;
  // Loads the start document again.
  virtual void reload() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void unminimise() = 0;
  // Ends the event loop; run then calls shutDown and returns.
  virtual void quit() = 0;
  // The tray icon's look and which of its items are offered. Nothing where
  // the desktop shows no tray icons.
  virtual void setTray(TrayState) {}
  // A desktop notification. Nothing where the desktop shows none.
  virtual void sendNotice(const Notice&) {}
  // A modal directory chooser. The chosen path, "" when cancelled or when
  // the window closes first.
  // REQUIRES: not called on the UI thread (it waits for the UI thread).
  virtual Expected<std::string> chooseFolder(const std::string& title) = 0;
  // The current language has changed: the menus, the tray and the page are
  // shown again in it.
  virtual void languageChanged() {}
};

}  // namespace kavra
