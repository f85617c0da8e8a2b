// The window shell on Linux: GTK 3 and WebKitGTK 4.1.
#include "window/shell.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/jsonio.h"
#include "base/markup.h"
#include "base/mutex.h"
#include "base/translate.h"
#include "platform/system.h"
#include "sync/store/language.h"
#include "window/gtk/tray.h"
#include "window/page_language.h"
#include "window/window.h"
#include "window/window_form.h"
#include "window/workers.h"

// Made by glib-compile-resources from the page files and the icon.
extern "C" void kavra_frontend_register_resource(void);
extern "C" GResource* kavra_frontend_get_resource(void);

namespace kavra {

namespace {

// Tries at opening the display after the first, and the wait before each.
constexpr int kDisplayTries = 10;
constexpr gulong kDisplayRetryMicros = 200'000;

constexpr char kScheme[] = "kavra";
constexpr char kPageRoot[] = "kavra://app/";
constexpr char kResourceRoot[] = "/dev/halvik/kavra/frontend/";
constexpr char kIconResource[] = "/dev/halvik/kavra/icon.png";
constexpr char kHandler[] = "kavra";
// The shell's own files (frontend/shell/): outside the page's root, so
// that the page can never load them itself.
constexpr char kBridgeResource[] = "/dev/halvik/kavra/shell/bridge.js";
constexpr char kUnreachableResource[] = "/dev/halvik/kavra/shell/unreachable.html";
// The mark in the bridge script that the process's bridge key replaces.
constexpr char kKeyMark[] = "@KEY@";
// Page calls that may run at once; more wait for one of them to end.
constexpr size_t kPageWorkers = 8;

// The text of a built-in file; "" when it is missing.
std::string resourceText(GResource* content, const char* path) {
  GBytes* bytes = g_resource_lookup_data(content, path, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return "";
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data, size);
  g_bytes_unref(bytes);
  return text;
}

// Every `mark` in `text` replaced with `value`.
void replaceAll(std::string& text, std::string_view mark, std::string_view value) {
  for (size_t at = text.find(mark); at != std::string::npos;
       at = text.find(mark, at + value.size())) {
    text.replace(at, mark.size(), value);
  }
}

// Work handed to the UI thread: the one way in from any other thread.
// Runs at once when called on the UI thread while its loop runs, so that a
// second start's effect is done before that start ends; otherwise as soon
// as the loop gets to it. Once closed (the loop is over), nothing runs:
// work still waiting is dropped unrun, and so is work handed in later.
class UiQueue {
 public:
  void run(std::function<void()> fn) EXCLUDES(mu_) {
    if (g_main_context_is_owner(g_main_context_default())) {
      if (!closed()) fn();
      return;
    }
    auto task = std::make_unique<Task>(Task{this, 0, std::move(fn)});
    {
      MutexLock lock(mu_);
      if (!closed_) {
        Task* posted = task.release();
        posted->id = g_idle_add_full(G_PRIORITY_DEFAULT, dispatch, posted, release);
        waiting_.insert(posted->id);
        return;
      }
    }
    // Closed: the task goes unrun, freed outside the lock.
  }

  // On the UI thread, once its loop is over; again does nothing.
  void close() EXCLUDES(mu_) {
    std::set<guint> waiting;
    {
      MutexLock lock(mu_);
      closed_ = true;
      waiting.swap(waiting_);
    }
    // Each removal frees its task, and whatever the task held.
    for (guint id : waiting) g_source_remove(id);
  }

  bool closed() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return closed_;
  }

 private:
  struct Task {
    UiQueue* queue;
    guint id;
    std::function<void()> fn;
  };

  static gboolean dispatch(gpointer p) {
    auto* task = static_cast<Task*>(p);
    {
      // Waits for the id to be recorded if the task came that quickly.
      MutexLock lock(task->queue->mu_);
      task->queue->waiting_.erase(task->id);
    }
    task->fn();
    return G_SOURCE_REMOVE;
  }
  static void release(gpointer p) { delete static_cast<Task*>(p); }

  Mutex mu_;
  bool closed_ GUARDED_BY(mu_) = false;
  std::set<guint> waiting_ GUARDED_BY(mu_);
};

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The program's own arguments, for a running instance to see a second start's.
std::vector<std::string> processArgs() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] != '\0') continue;
    args.push_back(all.substr(start, i - start));
    start = i + 1;
  }
  if (args.empty()) args.push_back("kavra-desktop");
  return args;
}

const char* mimeOf(std::string_view path) {
  auto ends = [&](std::string_view ext) {
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html";
  if (ends(".css")) return "text/css";
  if (ends(".js")) return "text/javascript";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

// A page call that has been read from a message: id, method, arguments.
struct PageCall {
  int64_t id = 0;
  std::string method;
  std::string params;
};

std::string jsString(JSCValue* obj, const char* name) {
  JSCValue* v = jsc_value_object_get_property(obj, name);
  std::string out;
  if (jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  g_object_unref(v);
  return out;
}

// False for anything but an object with an integral id.
bool readPageCall(JSCValue* msg, PageCall& call) {
  if (!jsc_value_is_object(msg)) return false;
  JSCValue* id = jsc_value_object_get_property(msg, "id");
  bool ok = jsc_value_is_number(id);
  double d = ok ? jsc_value_to_double(id) : 0;
  g_object_unref(id);
  if (!ok || !std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9e15) return false;
  call.id = static_cast<int64_t>(d);
  call.method = jsString(msg, "method");
  call.params = jsString(msg, "params");
  return true;
}

// A folder chooser open on the UI thread and the page call waiting for
// its answer. Touched on the UI thread only.
struct FolderPick {
  std::promise<std::string> answer;
  bool answered = false;
  GtkFileChooserNative* dialog = nullptr;

  void settle(std::string path) {
    if (answered) return;
    answered = true;
    answer.set_value(std::move(path));
  }
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(GResource* content) : content_(content) {}
  // REQUIRES: run has returned, or was never called.
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  Error run(const WindowSettings& settings) override;
  void emit(const std::string& name) override;
  void eval(const std::string& script) override;
  void reload() override;
  void show() override;
  void hide() override;
  void unminimise() override;
  void quit() override;
  void setTray(TrayState state) override;
  void sendNotice(const Notice& notice) override;
  Expected<std::string> chooseFolder(const std::string& title) override;

 private:
  template <class F>
  void connect(gpointer instance, const char* signal, F handler) {
    handlers_.emplace_back(instance, g_signal_connect(instance, signal, G_CALLBACK(handler), this));
  }
  void onStartup();
  int onCommandLine(GApplicationCommandLine* cmdline);
  void buildWindow();
  WebKitWebView* buildView();
  void buildMenu();
  // The language submenu: radio items that call settings_.chooseLanguage.
  void addLanguageMenu(GMenu* bar);
  // The scripts the page gets before its own: the language's table and the
  // contrast mark; replaced whenever either changes.
  void installPageScripts();
  // Whether the desktop asks for more contrast: a high-contrast GTK theme,
  // or GNOME's high-contrast setting.
  bool wantsMoreContrast() const;
  // Tells the page shown now whether to use the more-contrast look.
  void applyContrast();
  void languageChanged() override;
  GSimpleAction* addAction(const std::string& name, std::function<void()> fn,
                           const std::string& accel);
  void applyTray(TrayState state);
  void startTray();
  static gboolean startTrayLater(gpointer shell);  // a GSourceFunc
  bool onScriptDialog(WebKitScriptDialog* dialog);
  bool onLoadFailed(const char* uri, GError* error);
  void setIcon();
  void serve(WebKitURISchemeRequest* request);
  void receive(WebKitJavascriptResult* result);
  void settle(int64_t id, const Expected<std::string>& reply);
  bool onEmbeddedPage() const;
  void evalNow(const std::string& script);
  // Answers an open chooser with `path` ("" when cancelled) and closes it.
  void closePick(GtkFileChooserNative* dialog, std::string path);
  void teardown();
  // Runs `fn` on the UI thread (UiQueue): every call from another thread
  // comes this way.
  void runOnUi(std::function<void()> fn) { ui_.run(std::move(fn)); }
  // Runs `fn` on the UI thread with the window, while there is one.
  void withWindow(std::function<void(GtkWindow*)> fn);

  GResource* content_;
  WindowSettings settings_;
  GtkApplication* app_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* userContent_ = nullptr;
  std::string bridgeKey_;                     // known to the bridge script alone
  std::list<std::function<void()>> actions_;  // stable addresses, called by the GActions
  std::vector<std::pair<gpointer, gulong>> handlers_;
  std::vector<WebKitUserScript*> pageScripts_;  // the language's and the contrast's
  GSettings* a11y_ = nullptr;                   // GNOME's accessibility settings, when installed
  GMenu* bar_ = nullptr;                        // the menu bar's model
  bool primary_ = false;
  std::unique_ptr<TrayIcon> tray_;
  // Menu actions offered only while passes run, or only while paused.
  std::vector<std::pair<GSimpleAction*, MenuItem::When>> whenActions_;
  guint trayDelay_ = 0;  // a pending switch to the syncing look
  guint trayStart_ = 0;  // a pending start of the tray icon
  TrayState trayState_ = TrayState::Idle;
  std::vector<std::shared_ptr<FolderPick>> picks_;  // choosers open now
  UiQueue ui_;
  // The page's calls and the start-up step; all of them are over when run returns.
  Workers workers_{kPageWorkers};
};

GtkShell::~GtkShell() {
  ui_.close();
  workers_.close();
}

Error GtkShell::run(const WindowSettings& settings) {
  settings_ = settings;
  g_set_prgname(settings_.programName.c_str());
  g_set_application_name(settings_.title.c_str());
  // A display server still starting (the login item at the session's
  // start) refuses the first connections: a few more tries, two seconds in
  // all, before giving up.
  bool opened = gtk_init_check(nullptr, nullptr);
  for (int i = 0; !opened && i < kDisplayTries; ++i) {
    g_usleep(kDisplayRetryMicros);
    opened = gtk_init_check(nullptr, nullptr);
  }
  if (!opened) {
    return newError(std::string("pencere açılamadı: ekran bulunamadı. ") + kTerminalHint);
  }
  // GTK's start sets the locale from the environment: a "C" one for
  // messages would hide the catalogs again.
  readyMessagesLocale();
  app_ = gtk_application_new(settings_.instanceID.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  connect(
      app_, "startup", +[](GApplication*, GtkShell* self) { self->onStartup(); });
  connect(
      app_, "command-line", +[](GApplication*, GApplicationCommandLine* cl, GtkShell* self) {
        return self->onCommandLine(cl);
      });
  GError* gerr = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &gerr)) {
    Error err = errorf("pencere açılamadı: %s", gerr->message);
    g_error_free(gerr);
    teardown();
    return err;
  }
  std::vector<std::string> args = processArgs();
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(app_), static_cast<int>(args.size()), argv.data());
  bool primary = primary_;
  teardown();
  // The page calls under way and the start-up step end before anything they
  // use goes; what they still hand the window is dropped.
  workers_.close();
  if (primary && settings_.shutDown) settings_.shutDown();
  if (status != 0) return errorf("pencere %d durumuyla kapandı", status);
  return Error();
}

void GtkShell::onStartup() {
  primary_ = true;
  // Syncing starts at once, whatever the window system is busy with; work
  // that the step hands to the window waits on the UI thread until it exists.
  if (settings_.startUp) workers_.run([this] { settings_.startUp(*this); });
  // GNOME's accessibility settings, only where their schema is installed
  // (asking for a missing one ends the process).
  GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
  if (GSettingsSchema* schema = schemas ? g_settings_schema_source_lookup(
                                              schemas, "org.gnome.desktop.a11y.interface", TRUE)
                                        : nullptr) {
    if (g_settings_schema_has_key(schema, "high-contrast")) {
      a11y_ = g_settings_new("org.gnome.desktop.a11y.interface");
    }
    g_settings_schema_unref(schema);
  }
  buildWindow();
  buildMenu();
  setIcon();
  // A change of theme reaches the page shown and the next one loaded.
  connect(
      gtk_settings_get_default(), "notify::gtk-theme-name",
      +[](GObject*, GParamSpec*, GtkShell* self) { self->applyContrast(); });
  if (a11y_) {
    connect(
        a11y_, "changed::high-contrast",
        +[](GSettings*, gchar*, GtkShell* self) { self->applyContrast(); });
  }
  // Clicking a notification shows the window.
  addAction(
      "show-window",
      [this] {
        gtk_window_deiconify(GTK_WINDOW(window_));
        gtk_window_present(GTK_WINDOW(window_));
      },
      "");
  if (!settings_.trayMenu.empty()) {
    if (settings_.hidden) {
      startTray();  // the tray is all there is to see
    } else {
      // The window and its page come first: the tray icon (files written,
      // the tray host asked over D-Bus) follows once the page has loaded,
      // or after a few seconds whatever became of it.
      connect(
          view_, "load-changed", +[](WebKitWebView*, WebKitLoadEvent event, GtkShell* self) {
            if (event == WEBKIT_LOAD_FINISHED && self->trayStart_) {
              g_source_remove(self->trayStart_);
              self->trayStart_ = g_idle_add(startTrayLater, self);
            }
          });
      trayStart_ = g_timeout_add_seconds(3, startTrayLater, this);
    }
  }
  webkit_web_view_load_uri(view_, (std::string(kPageRoot) + settings_.startPage).c_str());
}

int GtkShell::onCommandLine(GApplicationCommandLine* cmdline) {
  if (!g_application_command_line_get_is_remote(cmdline)) {
    if (!settings_.hidden) gtk_window_present(GTK_WINDOW(window_));
    return 0;
  }
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(cmdline);
  if (settings_.secondStart) settings_.secondStart(args, cwd ? cwd : "");
  return 0;
}

void GtkShell::buildWindow() {
  window_ = gtk_application_window_new(app_);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, settings_.title.c_str());
  gtk_window_set_default_size(w, settings_.width, settings_.height);
  GdkGeometry min{};
  min.min_width = settings_.minWidth;
  min.min_height = settings_.minHeight;
  gtk_window_set_geometry_hints(w, nullptr, &min, GDK_HINT_MIN_SIZE);
  const auto& bg = settings_.background;
  std::string css = "window { background-color: rgba(" + std::to_string(bg.r) + "," +
                    std::to_string(bg.g) + "," + std::to_string(bg.b) + "," +
                    std::to_string(bg.a / 255.0) + "); }";
  // The page's colour stays behind the page: the menu bar, which has none
  // of its own, takes the theme's, so that a dark theme's light text never
  // stands on the page's light colour.
  GtkCssProvider* bar = gtk_css_provider_new();
  gtk_css_provider_load_from_data(bar, "menubar { background-color: @theme_bg_color; }", -1,
                                  nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window_), GTK_STYLE_PROVIDER(bar),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(bar);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_),
                                 GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  // Closing only hides: the process keeps syncing in the background.
  connect(
      window_, "delete-event", +[](GtkWidget* widget, GdkEvent*, GtkShell*) -> gboolean {
        gtk_widget_hide(widget);
        return TRUE;
      });
  view_ = buildView();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
}

WebKitWebView* GtkShell::buildView() {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(
      context, kScheme,
      +[](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkShell*>(self)->serve(request);
      },
      this, nullptr);
  userContent_ = webkit_user_content_manager_new();
  // Only the embedded page gets the bridge, never the web panel.
  const gchar* allow[] = {"kavra://app/*", nullptr};
  unsigned char random[16];
  if (strongRandom(random, sizeof random)) {
    static const char kDigits[] = "0123456789abcdef";
    for (unsigned char b : random) {
      bridgeKey_ += kDigits[b >> 4];
      bridgeKey_ += kDigits[b & 15];
    }
  }
  std::string source = resourceText(content_, kBridgeResource);
  replaceAll(source, kKeyMark, bridgeKey_);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(userContent_, script);
  webkit_user_script_unref(script);
  installPageScripts();
  connect(
      userContent_, "script-message-received::kavra",
      +[](WebKitUserContentManager*, WebKitJavascriptResult* r, GtkShell* self) {
        self->receive(r);
      });
  webkit_user_content_manager_register_script_message_handler(userContent_, kHandler);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", userContent_, nullptr));
  const auto& bg = settings_.background;
  GdkRGBA rgba{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0};
  webkit_web_view_set_background_color(view, &rgba);
  connect(
      view, "script-dialog",
      +[](WebKitWebView*, WebKitScriptDialog* d, GtkShell* self) -> gboolean {
        return self->onScriptDialog(d);
      });
  connect(
      view, "load-failed",
      +[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, GtkShell* self) -> gboolean {
        return self->onLoadFailed(uri, error);
      });
  // A link that asks for a new window opens in this one.
  connect(
      view, "decide-policy",
      +[](WebKitWebView* v, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
          GtkShell*) -> gboolean {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(d));
        webkit_web_view_load_request(v, webkit_navigation_action_get_request(action));
        webkit_policy_decision_ignore(d);
        return TRUE;
      });
  return view;
}

GSimpleAction* GtkShell::addAction(const std::string& name, std::function<void()> fn,
                                   const std::string& accel) {
  actions_.push_back(std::move(fn));
  GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
  g_signal_connect_data(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer fn) {
                          (*static_cast<std::function<void()>*>(fn))();
                        }),
                        &actions_.back(), nullptr, GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
  g_object_unref(action);  // the application holds it
  if (!accel.empty()) {
    const gchar* accels[] = {accel.c_str(), nullptr};
    gtk_application_set_accels_for_action(app_, ("app." + name).c_str(), accels);
  }
  return action;
}

void GtkShell::buildMenu() {
  // Filled again when the language changes: the one model the menu bar
  // follows is emptied, and the actions are replaced by name.
  whenActions_.clear();
  const bool first = bar_ == nullptr;
  if (first) bar_ = g_menu_new();
  g_menu_remove_all(bar_);
  GMenu* bar = bar_;
  // Linux has no application menu of its own: the program's menu, which
  // bears the same name, already holds hiding and quitting. Only the
  // standard hide shortcut is kept.
  if (settings_.menu.appMenu) {
    addAction(
        "hide", [this] { hide(); }, "<Primary>h");
  }
  for (size_t mi = 0; mi < settings_.menu.menus.size(); ++mi) {
    const Menu& menu = settings_.menu.menus[mi];
    GMenu* m = g_menu_new();
    GMenu* section = g_menu_new();
    for (size_t i = 0; i < menu.items.size(); ++i) {
      const MenuItem& item = menu.items[i];
      if (item.separator) {
        g_menu_append_section(m, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
        continue;
      }
      std::string name = "menu-" + std::to_string(mi) + "-" + std::to_string(i);
      std::string accel = item.key.empty() ? "" : "<Primary>" + item.key;
      GSimpleAction* action = addAction(
          name, item.action ? item.action : [] {}, accel);
      if (item.when != MenuItem::When::Always) {
        g_simple_action_set_enabled(action, item.when == MenuItem::When::Running);
        whenActions_.emplace_back(action, item.when);
      }
      g_menu_append(section, tr(item.label).c_str(), ("app." + name).c_str());
    }
    g_menu_append_section(m, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    g_menu_append_submenu(bar, tr(menu.title).c_str(), G_MENU_MODEL(m));
    g_object_unref(m);
  }
  if (settings_.chooseLanguage) addLanguageMenu(bar);
  if (settings_.menu.editMenu) {
    struct Edit {
      const char *label, *name, *command, *accel;
    };
    static const Edit edits[] = {
        {"Geri al", "undo", WEBKIT_EDITING_COMMAND_UNDO, "<Primary>z"},
        {"Yinele", "redo", WEBKIT_EDITING_COMMAND_REDO, "<Primary><Shift>z"},
        {"Kes", "cut", WEBKIT_EDITING_COMMAND_CUT, "<Primary>x"},
        {"Kopyala", "copy", WEBKIT_EDITING_COMMAND_COPY, "<Primary>c"},
        {"Yapıştır", "paste", WEBKIT_EDITING_COMMAND_PASTE, "<Primary>v"},
        {"Tümünü seç", "select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL, "<Primary>a"},
    };
    GMenu* m = g_menu_new();
    for (const Edit& e : edits) {
      std::string name = std::string("edit-") + e.name;
      std::string command = e.command;
      addAction(
          name,
          [this, command] { webkit_web_view_execute_editing_command(view_, command.c_str()); },
          e.accel);
      g_menu_append(m, tr(e.label), ("app." + name).c_str());
    }
    g_menu_append_submenu(bar, tr("Düzen"), G_MENU_MODEL(m));
    g_object_unref(m);
  }
  if (first) {
    gtk_application_set_menubar(app_, G_MENU_MODEL(bar));
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);
  }
}

void GtkShell::addLanguageMenu(GMenu* bar) {
  GSimpleAction* action = g_simple_action_new_stateful(
      "language", G_VARIANT_TYPE_STRING, g_variant_new_string(languageCode(currentLanguage())));
  g_signal_connect(
      action, "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant* value, GtkShell* self) {
        auto lang = languageNamed(g_variant_get_string(value, nullptr));
        if (!lang || *lang == currentLanguage()) return;
        g_simple_action_set_state(a, value);
        // The preferences are written off the UI thread; the
        // window follows through languageChanged.
        self->workers_.run([self, chosen = *lang] { self->settings_.chooseLanguage(chosen); });
      }),
      this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
  g_object_unref(action);
  GMenu* m = g_menu_new();
  // Each language by its own name, so that it is found whichever is shown.
  for (Language lang : {Language::Turkish, Language::English}) {
    GMenuItem* item = g_menu_item_new(lang == Language::Turkish ? "Türkçe" : "English", nullptr);
    g_menu_item_set_action_and_target_value(item, "app.language",
                                            g_variant_new_string(languageCode(lang)));
    g_menu_append_item(m, item);
    g_object_unref(item);
  }
  g_menu_append_submenu(bar, tr("Dil"), G_MENU_MODEL(m));
  g_object_unref(m);
}

void GtkShell::installPageScripts() {
  if (!userContent_) return;
  for (WebKitUserScript* old : pageScripts_) {
    webkit_user_content_manager_remove_script(userContent_, old);
    webkit_user_script_unref(old);
  }
  pageScripts_.clear();
  std::vector<std::string> sources;
  sources.push_back(pageLanguageScript(currentLanguage(), englishCatalog()));
  if (wantsMoreContrast()) sources.push_back(pageContrastScript());
  const gchar* allow[] = {"kavra://app/*", nullptr};
  for (const std::string& source : sources) {
    if (source.empty()) continue;
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(userContent_, script);
    pageScripts_.push_back(script);
  }
}

bool GtkShell::wantsMoreContrast() const {
  gchar* theme = nullptr;
  if (GtkSettings* gs = gtk_settings_get_default())
    g_object_get(gs, "gtk-theme-name", &theme, nullptr);
  const bool high = theme && highContrastTheme(theme);
  g_free(theme);
  return high || (a11y_ && g_settings_get_boolean(a11y_, "high-contrast"));
}

void GtkShell::applyContrast() {
  installPageScripts();
  if (!onEmbeddedPage()) return;
  evalNow(wantsMoreContrast()
              ? "document.documentElement.setAttribute(\"data-contrast\", \"more\");"
              : "document.documentElement.removeAttribute(\"data-contrast\");");
}

void GtkShell::languageChanged() {
  runOnUi([this] {
    if (!app_ || !window_) return;
    buildMenu();
    applyTray(trayState_);
    if (tray_) {
      tray_.reset();
      startTray();
    }
    installPageScripts();
    if (onEmbeddedPage()) webkit_web_view_reload(view_);
  });
}

void GtkShell::setIcon() {
  gtk_window_set_default_icon_name(settings_.programName.c_str());
  GBytes* bytes =
      g_resource_lookup_data(content_, kIconResource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return;
  GInputStream* in = g_memory_input_stream_new_from_bytes(bytes);
  GdkPixbuf* icon = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
  if (icon) {
    gtk_window_set_default_icon(icon);
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
  }
  g_object_unref(in);
  g_bytes_unref(bytes);
}

// The page's confirmations and alerts as the desktop's own dialog, titled
// like the window; prompts and leave warnings keep the web view's.
bool GtkShell::onScriptDialog(WebKitScriptDialog* dialog) {
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_CONFIRM && type != WEBKIT_SCRIPT_DIALOG_ALERT) return false;
  GtkWidget* box = gtk_message_dialog_new(
      GTK_WINDOW(window_), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
      GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), settings_.title.c_str());
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    gtk_dialog_add_button(GTK_DIALOG(box), tr("Vazgeç"), GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(box), tr("Tamam"), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  // The page waits for the answer while the window goes on drawing.
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* b, gint response, gpointer d) {
                     auto* sd = static_cast<WebKitScriptDialog*>(d);
                     if (webkit_script_dialog_get_dialog_type(sd) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
                       webkit_script_dialog_confirm_set_confirmed(sd, response == GTK_RESPONSE_OK);
                     }
                     webkit_script_dialog_close(sd);
                     webkit_script_dialog_unref(sd);
                     gtk_widget_destroy(GTK_WIDGET(b));
                   }),
                   dialog);
  gtk_widget_show(box);
  return true;
}

// A page other than ours that cannot load (the web panel with the server
// down) gets a message in Turkish with a way back to the folders.
bool GtkShell::onLoadFailed(const char* uri, GError* error) {
  if (!uri || startsWith(uri, kPageRoot)) return false;
  // A load that was stopped or replaced has not failed.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return false;
  }
  std::string html = resourceText(content_, kUnreachableResource);
  replaceAll(html, "{{address}}", escapeMarkup(uri));
  replaceAll(html, "{{back}}", escapeMarkup(std::string(kPageRoot) + settings_.startPage));
  webkit_web_view_load_alternate_html(view_, html.c_str(), uri, nullptr);
  return true;
}

// Serves kavra://app/<file> from the embedded page files only.
void GtkShell::serve(WebKitURISchemeRequest* request) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::string path;
  if (startsWith(uri, kPageRoot)) {
    path = uri.substr(sizeof kPageRoot - 1);
    path = path.substr(0, path.find_first_of("?#"));
  }
  GBytes* bytes = nullptr;
  if (!path.empty() && path.find("..") == std::string::npos) {
    bytes = g_resource_lookup_data(content_, (kResourceRoot + path).c_str(),
                                   G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  }
  if (!bytes) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  GInputStream* in = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, in, static_cast<gint64>(g_bytes_get_size(bytes)),
                                   mimeOf(path));
  g_object_unref(in);
  g_bytes_unref(bytes);
}

// The web view's current document is the embedded page (not the web panel).
bool GtkShell::onEmbeddedPage() const {
  if (!view_) return false;
  const gchar* uri = webkit_web_view_get_uri(view_);
  return uri && startsWith(uri, kPageRoot);
}

void GtkShell::receive(WebKitJavascriptResult* result) {
  // The handler is seen by every frame of every page the view shows. Only
  // the bridge script in the embedded page's main frame knows the key: a
  // message from any other frame or page (a frame inside the page, the web
  // panel) is dropped before anything else of it is read, whatever page the
  // view shows at this moment. Without a key (no random source) nothing is
  // answered.
  JSCValue* msg = webkit_javascript_result_get_js_value(result);
  if (bridgeKey_.empty() || !jsc_value_is_object(msg) || jsString(msg, "key") != bridgeKey_) return;
  // Nor is any other document, the web panel included, answered.
  if (!onEmbeddedPage()) return;
  PageCall call;
  if (!readPageCall(msg, call)) return;
  workers_.run([this, call = std::move(call)] {
    Expected<std::string> reply = settings_.bind
                                      ? settings_.bind(call.method, call.params)
                                      : Expected<std::string>{{}, newError("bağlı nesne yok")};
    runOnUi([this, id = call.id, reply = std::move(reply)] { settle(id, reply); });
  });
}

void GtkShell::settle(int64_t id, const Expected<std::string>& reply) {
  if (!onEmbeddedPage()) return;
  std::string script =
      "window.__kavraSettle(" + std::to_string(id) + ", " +
      (reply.err ? "false, " + jsonString(reply.err.text()) : "true, " + jsonString(reply.value)) +
      ");";
  evalNow(script);
}

void GtkShell::evalNow(const std::string& script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

void GtkShell::emit(const std::string& name) {
  runOnUi([this, name] {
    if (onEmbeddedPage()) evalNow("window.__kavraEmit(" + jsonString(name) + ");");
  });
}

void GtkShell::eval(const std::string& script) {
  runOnUi([this, script] { evalNow(script); });
}

void GtkShell::reload() {
  runOnUi([this] {
    if (view_) webkit_web_view_load_uri(view_, (kPageRoot + settings_.startPage).c_str());
  });
}

void GtkShell::withWindow(std::function<void(GtkWindow*)> fn) {
  runOnUi([this, fn = std::move(fn)] {
    if (window_) fn(GTK_WINDOW(window_));
  });
}

void GtkShell::show() { withWindow(gtk_window_present); }

void GtkShell::hide() {
  withWindow([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}

void GtkShell::unminimise() { withWindow(gtk_window_deiconify); }

void GtkShell::quit() {
  runOnUi([this] {
    if (app_) g_application_quit(G_APPLICATION(app_));
  });
}

void GtkShell::setTray(TrayState state) {
  runOnUi([this, state] {
    if (trayDelay_) g_source_remove(trayDelay_);
    trayDelay_ = 0;
    if (state != TrayState::Syncing) {
      applyTray(state);
      return;
    }
    // A quick pass that finds nothing to send does not blink the icon.
    trayDelay_ = g_timeout_add(
        700,
        +[](gpointer p) -> gboolean {
          auto* self = static_cast<GtkShell*>(p);
          self->trayDelay_ = 0;
          self->applyTray(TrayState::Syncing);
          return G_SOURCE_REMOVE;
        },
        this);
  });
}

gboolean GtkShell::startTrayLater(gpointer shell) {
  auto* self = static_cast<GtkShell*>(shell);
  self->trayStart_ = 0;
  self->startTray();
  return G_SOURCE_REMOVE;
}

void GtkShell::startTray() {
  if (tray_) return;
  tray_ = std::make_unique<TrayIcon>(settings_.programName, settings_.title, content_,
                                     settings_.trayMenu);
  tray_->setState(trayState_);
}

void GtkShell::applyTray(TrayState state) {
  trayState_ = state;
  if (tray_) tray_->setState(state);
  bool paused = state == TrayState::Paused;
  for (auto& [action, when] : whenActions_) {
    g_simple_action_set_enabled(action, (when == MenuItem::When::Paused) == paused);
  }
}

void GtkShell::sendNotice(const Notice& notice) {
  runOnUi([this, notice] {
    if (!app_) return;
    GNotification* n = g_notification_new(notice.title.c_str());
    g_notification_set_body(n, notice.body.c_str());
    g_notification_set_default_action(n, "app.show-window");
    // Sent without waiting: a missing or slow service never holds the window up.
    g_application_send_notification(G_APPLICATION(app_), notice.id.c_str(), n);
    g_object_unref(n);
  });
}

Expected<std::string> GtkShell::chooseFolder(const std::string& title) {
  if (g_main_context_is_owner(g_main_context_default())) {
    return {{}, newError("klasör seçilemiyor")};
  }
  auto pick = std::make_shared<FolderPick>();
  std::future<std::string> chosen = pick->answer.get_future();
  runOnUi([this, title, pick] {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(tr(title).c_str(), window_ ? GTK_WINDOW(window_) : nullptr,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), FALSE);
    gtk_file_chooser_set_show_hidden(GTK_FILE_CHOOSER(dialog), FALSE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    pick->dialog = dialog;
    picks_.push_back(pick);
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkNativeDialog* d, gint response, GtkShell* self) {
                       std::string path;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                           path = f;
                           g_free(f);
                         }
                       }
                       self->closePick(GTK_FILE_CHOOSER_NATIVE(d), std::move(path));
                     }),
                     this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  // A chooser that never opened (the window closed first) answers nothing.
  try {
    return {chosen.get(), Error()};
  } catch (const std::future_error&) {
    return {"", Error()};
  }
}

void GtkShell::closePick(GtkFileChooserNative* dialog, std::string path) {
  auto it = std::find_if(picks_.begin(), picks_.end(),
                         [&](const auto& p) { return p->dialog == dialog; });
  if (it == picks_.end()) return;
  std::shared_ptr<FolderPick> pick = *it;
  picks_.erase(it);
  pick->settle(std::move(path));
  g_signal_handlers_disconnect_by_data(dialog, this);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
  g_object_unref(dialog);
}

// Signal handlers go before the objects that they point into.
void GtkShell::teardown() {
  // Nothing handed to the UI thread runs from now on, and a chooser still
  // open answers as cancelled.
  ui_.close();
  while (!picks_.empty()) closePick(picks_.back()->dialog, "");
  for (auto& [instance, id] : handlers_) g_signal_handler_disconnect(instance, id);
  handlers_.clear();
  if (trayDelay_) g_source_remove(trayDelay_);
  trayDelay_ = 0;
  if (trayStart_) g_source_remove(trayStart_);
  trayStart_ = 0;
  tray_.reset();
  whenActions_.clear();
  for (WebKitUserScript* script : pageScripts_) webkit_user_script_unref(script);
  pageScripts_.clear();
  if (a11y_) g_object_unref(a11y_);
  a11y_ = nullptr;
  if (bar_) g_object_unref(bar_);
  bar_ = nullptr;
  if (userContent_) {
    webkit_user_content_manager_unregister_script_message_handler(userContent_, kHandler);
    g_object_unref(userContent_);
    userContent_ = nullptr;
  }
  view_ = nullptr;
  if (window_) gtk_widget_destroy(window_);
  window_ = nullptr;
  if (app_) g_object_unref(app_);
  app_ = nullptr;
}

// The page files and the shell's own are built into the module; without
// the start document, the bridge or the message page there is nothing to show.
Error checkContent(GResource* content) {
  if (!content) return newError("sayfa dosyaları programda yok");
  const std::string start = std::string(kResourceRoot) + "index.html";
  for (const char* path : {start.c_str(), kBridgeResource, kUnreachableResource}) {
    GError* gerr = nullptr;
    if (!g_resource_get_info(content, path, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr,
                             &gerr)) {
      Error err = newError(gerr->message);
      g_error_free(gerr);
      return err;
    }
  }
  return Error();
}

}  // namespace

Error runWindow(Agent& agent, bool hidden) {
  kavra_frontend_register_resource();
  GResource* content = kavra_frontend_get_resource();
  if (Error err = checkContent(content)) return err;
  // The shell's own threads (the page's calls, the start-up step) have
  // ended when run returns. The shell outlives the form: the form's passes
  // still tell it things (which it drops once closed) while the form waits
  // for its threads as it goes.
  // The window's language, before anything is built: catalogs readied
  // whatever the choice, so that the menu can change it while it runs.
  prepareLanguages(kTextDomain, catalogFolder());
  setLanguage(chosenLanguage(agent.ConfigPath));
  auto shell = std::make_unique<GtkShell>(content);
  auto form = std::make_unique<WindowForm>(agent);
  Error err = shell->run(form->settings(hidden));
  if (agent.Progress.snapshot().active()) {
    // The window ends without waiting for a pass under way: the form and
    // the shell that the pass reports to are left to the end of the
    // process, which follows at once (main.cc).
    (void)form.release();
    (void)shell.release();
    return err;
  }
  form.reset();
  shell.reset();
  return err;
}

}  // namespace kavra
