// The window shell on Linux: GTK 3 and WebKitGTK 4.1.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/jsonio.h"
#include "window/shell.h"
#include "window/window.h"
#include "window/window_form.h"

// Made by glib-compile-resources from the page files and the icon.
extern "C" void kavra_frontend_register_resource(void);
extern "C" GResource* kavra_frontend_get_resource(void);

namespace kavra {
namespace {

// The same name is spelled out again in kPageRoot and in the allow pattern of buildView, so the
// three change together.
constexpr char kScheme[] = "kavra";
constexpr char kPageRoot[] = "kavra://app/";
// Ends in a slash because a relative file name is appended as it is: "index.html" becomes
// "/dev/halvik/kavra/frontend/index.html".
constexpr char kResourceRoot[] = "/dev/halvik/kavra/frontend/";
constexpr char kIconResource[] = "/dev/halvik/kavra/icon.png";
// Must match messageHandlers.kavra in the bridge script and the detail after "::" in the signal
// name that buildView connects; otherwise page messages never arrive.
constexpr char kHandler[] = "kavra";

// Defines window.kavra on the embedded page. Replies and events come back
// through __kavraSettle and __kavraEmit, their texts as JSON string literals.
constexpr char kBridgeScript[] = R"JS((function () {
  if (window.kavra) return;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 0;
  const post = (msg) => window.webkit.messageHandlers.kavra.postMessage(msg);
  Object.defineProperty(window, "__kavraSettle", { value: function (id, ok, text) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (!ok) { p.reject(new Error(text)); return; }
    try { p.resolve(JSON.parse(text)); } catch (e) { p.reject(e); }
  } });
  Object.defineProperty(window, "__kavraEmit", { value: function (name) {
    for (const fn of listeners.get(name) || []) {
      try { fn(); } catch (e) { console.error(e); }
    }
  } });
  Object.defineProperty(window, "kavra", { value: Object.freeze({
    call(method, ...params) {
      return new Promise((resolve, reject) => {
        const id = ++nextId;
        pending.set(id, { resolve, reject });
        try {
          post({ id: id, method: String(method), params: JSON.stringify(params) });
        } catch (e) {
          pending.delete(id);
          reject(e);
        }
      });
    },
    on(name, fn) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
      return () => {
        const list = listeners.get(name) || [];
        const i = list.indexOf(fn);
        if (i >= 0) list.splice(i, 1);
      };
    },
  }) });
})();)JS";

// Runs `fn` on the UI thread: the one way work reaches it from other threads.
void postToUi(std::function<void()> fn) {
  using Fn = std::function<void()>;
  // The closure lives on the heap and belongs to the source: GLib calls the destroy function once
  // the source is removed. Sources of equal priority run in the order they were added, so posted
  // work keeps its order.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<Fn*>(p))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), [](gpointer p) { delete static_cast<Fn*>(p); });
}

// Runs `fn` at once when already on the UI thread, so that a second start's
// effect is done before that start ends; else posts it.
void runOnUi(std::function<void()> fn) {
  // The main context has an owner only while a thread runs or has acquired it. Before the main
  // loop starts, even the main thread takes the posting branch, and the work waits for the loop.
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
  } else {
    postToUi(std::move(fn));
  }
}

bool startsWith(std::string_view s, std::string_view prefix) {
  // substr clamps to the length of `s`, so a text shorter than the prefix compares unequal instead
  // of reading past its end.
  return s.substr(0, prefix.size()) == prefix;
}

// The program's own arguments, for a running instance to see a second start's.
std::vector<std::string> processArgs() {
  // The kernel gives the arguments as one block, each ended by a NUL byte: "a\0--x\0" is split
  // into "a" and "--x". An empty argument is kept as an empty string.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] != '\0') continue;
    args.push_back(all.substr(start, i - start));
    start = i + 1;
  }
  // onCommandLine drops the first argument as the program name, so there has to be one even when
  // the file could not be read.
  if (args.empty()) args.push_back("kavra-desktop");
  return args;
}

const char* mimeOf(std::string_view path) {
  // The comparison is case-sensitive, and a name shorter than the extension is ruled out first so
  // that the subtraction cannot wrap around.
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
  // The getter returns a new reference even for a missing property, which then holds undefined.
  // Anything but a string comes out as an empty string, and the reference is dropped either way.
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
  // 9e15 lies below 2^53, so every integer let through is exact as a double and fits int64_t. An
  // id of 7 passes; 7.5, NaN and infinity are turned away before the cast, which would be
  // undefined for the last two.
  if (!ok || !std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9e15) return false;
  call.id = static_cast<int64_t>(d);
  call.method = jsString(msg, "method");
  call.params = jsString(msg, "params");
  return true;
}

// Owns the GTK objects for one run of the window. They are made in onStartup and cleared in
// teardown, both on the UI thread; window_ and view_ are null outside that span, which is why the
// posted work tests them. Public calls from other threads go through runOnUi or postToUi before
// they touch a widget.
class GtkShell final : public Shell {
 public:
  explicit GtkShell(GResource* content) : content_(content) {}

  Error run(const WindowSettings& settings) override;
  void emit(const std::string& name) override;
  void eval(const std::string& script) override;
  void reload() override;
  void show() override;
  void hide() override;
  void unminimise() override;
  void quit() override;
  Expected<std::string> chooseFolder(const std::string& title) override;

 private:
  // Passes `this` as the user data and records the connection for teardown. G_CALLBACK needs a
  // plain function pointer, hence the unary plus on the lambdas given here; they cannot capture
  // anything.
  template <class F>
  void connect(gpointer instance, const char* signal, F handler) {
    handlers_.emplace_back(instance, g_signal_connect(instance, signal, G_CALLBACK(handler), this));
  }
  void onStartup();
  int onCommandLine(GApplicationCommandLine* cmdline);
  void buildWindow();
  WebKitWebView* buildView();
  void buildMenu();
  void addAction(const std::string& name, std::function<void()> fn, const std::string& accel);
  void setIcon();
  void serve(WebKitURISchemeRequest* request);
  void receive(WebKitJavascriptResult* result);
  void settle(int64_t id, const Expected<std::string>& reply);
  bool onEmbeddedPage() const;
  void evalNow(const std::string& script);
  void teardown();

  // Borrowed: no reference is taken or released here, so the bundle must outlive the shell.
  GResource* content_;
  WindowSettings settings_;
  GtkApplication* app_ = nullptr;
  GtkWidget* window_ = nullptr;
  // Owned by window_ as its child, so it is only cleared in teardown and never released on its
  // own.
  WebKitWebView* view_ = nullptr;
  // Unlike the view, this is a reference of the shell's own, released in teardown.
  WebKitUserContentManager* userContent_ = nullptr;
  std::list<std::function<void()>> actions_;  // stable addresses, called by the GActions
  // The instances are raw pointers without a reference, so the handlers must be disconnected while
  // the instances are still alive.
  std::vector<std::pair<gpointer, gulong>> handlers_;
  // Set only by the startup signal, which GApplication emits in the first instance and not in a
  // process that merely forwards its arguments.
  bool primary_ = false;
};

Error GtkShell::run(const WindowSettings& settings) {
  settings_ = settings;
  // Has to come before GTK is initialised, since GDK takes the window class from the program name.
  g_set_prgname(settings_.programName.c_str());
  g_set_application_name(settings_.title.c_str());
  // The checking variant returns false when there is no display, where gtk_init would end the
  // process.
  if (!gtk_init_check(nullptr, nullptr))
    return newError(std::string("pencere açılamadı: ekran bulunamadı. ") + kTerminalHint);
  // The ID is what makes two starts the same application. With this flag, a second start sends its
  // arguments to the first instance, where they arrive as a command-line signal.
  app_ = gtk_application_new(settings_.instanceID.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  connect(
      app_, "startup", +[](GApplication*, GtkShell* self) { self->onStartup(); });
  connect(
      app_, "command-line", +[](GApplication*, GApplicationCommandLine* cl, GtkShell* self) {
        return self->onCommandLine(cl);
      });
  GError* gerr = nullptr;
  // In the first instance this call emits startup, so the window is built before it returns; both
  // signals must therefore be connected already. On failure only app_ may exist, which teardown
  // copes with.
  if (!g_application_register(G_APPLICATION(app_), nullptr, &gerr)) {
    Error err = errorf("pencere açılamadı: %s", gerr->message);
    g_error_free(gerr);
    teardown();
    return err;
  }
  std::vector<std::string> args = processArgs();
  std::vector<char*> argv;
  // argv points into the strings of `args`, so `args` must stay unchanged until the run ends. The
  // closing null pointer is not part of the count passed on.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // In the first instance this runs the main loop until quit. In a second one it forwards the
  // arguments and returns the status that the first instance gave.
  int status = g_application_run(G_APPLICATION(app_), static_cast<int>(args.size()), argv.data());
  bool primary = primary_;
  teardown();
  // Runs after the window is gone, and only where startup ran: a second start that just handed
  // over its arguments has nothing to shut down.
  if (primary && settings_.shutDown) settings_.shutDown();
  if (status != 0) return errorf("pencere %d durumuyla kapandı", status);
  return Error();
}

void GtkShell::onStartup() {
  primary_ = true;
  // Syncing starts at once, whatever the window system is busy with; work
  // that the step hands to the window waits on the UI thread until it exists.
  if (settings_.startUp) {
    // The thread is detached and run never joins it, so the step may go on after the window has
    // closed. It uses `this`, so the shell must not be freed.
    std::thread([this] { settings_.startUp(*this); }).detach();
  }
  // The order matters: the menu and the icon both use window_, and buildView must have registered
  // the scheme and the bridge before the load at the end asks for its first page.
  buildWindow();
  buildMenu();
  setIcon();
  webkit_web_view_load_uri(view_, (std::string(kPageRoot) + settings_.startPage).c_str());
}

int GtkShell::onCommandLine(GApplicationCommandLine* cmdline) {
  // Not remote means that the call comes from this process's own start. The window then appears
  // unless a hidden start was asked for, in which case it is built and loaded but not shown.
  if (!g_application_command_line_get_is_remote(cmdline)) {
    if (!settings_.hidden) gtk_window_present(GTK_WINDOW(window_));
    return 0;
  }
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  // Leaves out the program name: {"kavra-desktop", "--x"} becomes {"--x"}. The min keeps the start
  // within the array when argc is 0.
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(cmdline);
  // This runs on the UI thread inside the main loop, so shell methods called by the callback take
  // effect before it returns. The 0 returned below becomes the exit status of the second start.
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
  // Only the fields named by the flag are read, so the zeroes in the rest of `min` set no limit.
  gtk_window_set_geometry_hints(w, nullptr, &min, GDK_HINT_MIN_SIZE);
  const auto& bg = settings_.background;
  std::string css = "window { background-color: rgba(" + std::to_string(bg.r) + "," +
                    std::to_string(bg.g) + "," + std::to_string(bg.b) + "," +
                    std::to_string(bg.a / 255.0) + "); }";
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_),
                                 GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  // Closing only hides: the process keeps syncing in the background.
  connect(
      window_, "delete-event", +[](GtkWidget* widget, GdkEvent*, GtkShell*) -> gboolean {
        // Returning TRUE stops the default handler, which would destroy the window. window_ stays
        // valid, and show() can bring the same page back.
        gtk_widget_hide(widget);
        return TRUE;
      });
  view_ = buildView();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Shows the view inside its window but not the window itself; that is left to
  // gtk_window_present.
  gtk_widget_show(GTK_WIDGET(view_));
}

WebKitWebView* GtkShell::buildView() {
  WebKitWebContext* context = webkit_web_context_get_default();
  // The handler gets a plain pointer to the shell. There is no destroy function because the
  // context does not own it.
  webkit_web_context_register_uri_scheme(
      context, kScheme,
      +[](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkShell*>(self)->serve(request);
      },
      this, nullptr);
  userContent_ = webkit_user_content_manager_new();
  // Only the embedded page gets the bridge, never the web panel.
  const gchar* allow[] = {"kavra://app/*", nullptr};
  // Injection at document start puts window.kavra in place before the page's own scripts run.
  // Frames inside the page do not get it.
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(userContent_, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered below, so that no message can arrive without a
  // receiver.
  connect(
      userContent_, "script-message-received::kavra",
      +[](WebKitUserContentManager*, WebKitJavascriptResult* r, GtkShell* self) {
        self->receive(r);
      });
  webkit_user_content_manager_register_script_message_handler(userContent_, kHandler);
  // Both properties can be set only while the view is being constructed, so it is made with
  // g_object_new. The new widget's floating reference is taken over by the container in
  // buildWindow.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", userContent_, nullptr));
  const auto& bg = settings_.background;
  // Channels run from 0 to 255 in the settings and from 0 to 1 in GDK: 51 becomes 0.2.
  GdkRGBA rgba{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0};
  webkit_web_view_set_background_color(view, &rgba);
  // A link that asks for a new window opens in this one.
  connect(
      view, "decide-policy",
      +[](WebKitWebView* v, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
          GtkShell*) -> gboolean {
        // FALSE leaves every other kind of decision to WebKit. For a new window, the request is
        // loaded into this view, the original decision is ignored, and TRUE reports it as handled.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(d));
        webkit_web_view_load_request(v, webkit_navigation_action_get_request(action));
        webkit_policy_decision_ignore(d);
        return TRUE;
      });
  return view;
}

void GtkShell::addAction(const std::string& name, std::function<void()> fn,
                         const std::string& accel) {
  // The signal below keeps the address of this list element, so elements must not be removed while
  // the action can still fire. The list owns the function, hence no destroy function on the
  // connection.
  actions_.push_back(std::move(fn));
  GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
  g_signal_connect_data(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer fn) {
                          (*static_cast<std::function<void()>*>(fn))();
                        }),
                        &actions_.back(), nullptr, GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
  g_object_unref(action);
  // The action is added under its bare name, but menus and shortcuts reach it through the
  // application's "app." prefix: "quit" is used as "app.quit". An empty accel sets no shortcut.
  if (!accel.empty()) {
    const gchar* accels[] = {accel.c_str(), nullptr};
    gtk_application_set_accels_for_action(app_, ("app." + name).c_str(), accels);
  }
}

// Every submenu and section is referenced by the model it is added to, so the local reference is
// dropped right after adding it. The actions are made along with the entries that name them.
void GtkShell::buildMenu() {
  GMenu* bar = g_menu_new();
  if (settings_.menu.appMenu) {
    GMenu* m = g_menu_new();
    addAction(
        "hide", [this] { hide(); }, "<Primary>h");
    addAction(
        "quit", [this] { quit(); }, "<Primary>q");
    g_menu_append(m, ("Kavra'yı gizle"), "app.hide");
    g_menu_append(m, ("Kavra'dan çık"), "app.quit");
    g_menu_append_submenu(bar, settings_.title.c_str(), G_MENU_MODEL(m));
    g_object_unref(m);
  }
  for (size_t mi = 0; mi < settings_.menu.menus.size(); ++mi) {
    const Menu& menu = settings_.menu.menus[mi];
    GMenu* m = g_menu_new();
    GMenu* section = g_menu_new();
    for (size_t i = 0; i < menu.items.size(); ++i) {
      const MenuItem& item = menu.items[i];
      // GTK draws the line between sections, so a separator closes the current section and opens
      // another: items A, separator, B give two sections with one entry each.
      if (item.separator) {
        g_menu_append_section(m, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
        continue;
      }
      // Built from positions, which keeps names unique even when labels repeat: the third item of
      // the second menu is "menu-1-2". Separators use up an index too.
      std::string name = "menu-" + std::to_string(mi) + "-" + std::to_string(i);
      std::string accel = item.key.empty() ? "" : "<Primary>" + item.key;
      // An item without an action gets a function that does nothing, since calling an empty
      // std::function throws.
      addAction(
          name, item.action ? item.action : [] {}, accel);
      g_menu_append(section, item.label.c_str(), ("app." + name).c_str());
    }
    // The entries after the last separator, or all of them if there was none, are still waiting in
    // this section.
    g_menu_append_section(m, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    g_menu_append_submenu(bar, menu.title.c_str(), G_MENU_MODEL(m));
    g_object_unref(m);
  }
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
      // The lambda reads view_ when the entry is used, not when the menu is built, and holds its
      // own copy of the command.
      addAction(
          name,
          [this, command] { webkit_web_view_execute_editing_command(view_, command.c_str()); },
          e.accel);
      g_menu_append(m, e.label, ("app." + name).c_str());
    }
    g_menu_append_submenu(bar, "Düzen", G_MENU_MODEL(m));
    g_object_unref(m);
  }
  gtk_application_set_menubar(app_, G_MENU_MODEL(bar));
  // Has the window draw the menu bar itself where the desktop does not show one.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);
  g_object_unref(bar);
}

void GtkShell::setIcon() {
  // The themed icon named after the program is the fallback. It stays in effect when the embedded
  // image is missing or cannot be decoded; otherwise the image set below takes precedence.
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

// Serves kavra://app/<file> from the embedded page files only.
void GtkShell::serve(WebKitURISchemeRequest* request) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::string path;
  if (startsWith(uri, kPageRoot)) {
    path = uri.substr(sizeof kPageRoot - 1);
    path = path.substr(0, path.find_first_of("?#"));
  }
  GBytes* bytes = nullptr;
  // An address outside the page root leaves the path empty, so it ends in the same not-found error
  // as a name that is not in the bundle.
  if (!path.empty() && path.find("..") == std::string::npos) {
    bytes = g_resource_lookup_data(content_, (kResourceRoot + path).c_str(),
                                   G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  }
  // A request has to be finished on every path, with an error or with data; otherwise WebKit would
  // keep waiting for it.
  if (!bytes) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The stream holds its own reference to the bytes, and the request holds one to the stream, so
  // both local references can go as soon as the request is finished.
  GInputStream* in = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, in, static_cast<gint64>(g_bytes_get_size(bytes)),
                                   mimeOf(path));
  g_object_unref(in);
  g_bytes_unref(bytes);
}

// The web view's current document is the embedded page (not the web panel).
bool GtkShell::onEmbeddedPage() const {
  if (!view_) return false;
  // The address is null until something has been loaded, which counts as not being on the page.
  const gchar* uri = webkit_web_view_get_uri(view_);
  return uri && startsWith(uri, kPageRoot);
}

void GtkShell::receive(WebKitJavascriptResult* result) {
  // Any other document, the web panel included, is not answered at all.
  if (!onEmbeddedPage()) return;
  // The message is turned into plain strings here because the script value belongs to the UI
  // thread. The worker thread receives only the copy in `call`.
  PageCall call;
  if (!readPageCall(webkit_javascript_result_get_js_value(result), call)) return;
  // Each call gets a thread of its own, so a slow one does not hold up the window or other calls.
  // Replies may come back in another order than the calls; the id pairs them up.
  std::thread([this, call = std::move(call)] {
    Expected<std::string> reply = settings_.bind
                                      ? settings_.bind(call.method, call.params)
                                      : Expected<std::string>{{}, newError("bağlı nesne yok")};
    // WebKit may be used only from the UI thread, so the reply is carried back there before a
    // script is run.
    postToUi([this, id = call.id, reply = std::move(reply)] { settle(id, reply); });
  }).detach();
}

void GtkShell::settle(int64_t id, const Expected<std::string>& reply) {
  // Asked again because the view may have moved to another document while the call was running.
  // The reply is then dropped.
  if (!onEmbeddedPage()) return;
  // For id 7 and the reply [1] this gives window.__kavraSettle(7, true, "[1]"); the bridge parses
  // the text and resolves the promise. With an error the second argument is false, and the text
  // becomes the message of the rejection.
  std::string script =
      "window.__kavraSettle(" + std::to_string(id) + ", " +
      (reply.err ? "false, " + jsonString(reply.err.text()) : "true, " + jsonString(reply.value)) +
      ");";
  evalNow(script);
}

void GtkShell::evalNow(const std::string& script) {
  if (!view_) return;
  // A length of -1 means the script ends at its NUL. The null world is the page's own, where the
  // bridge functions are defined. Without a callback, the result and any script error are
  // discarded.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

void GtkShell::emit(const std::string& name) {
  runOnUi([this, name] {
    // The document is checked when the work runs, not when emit is called, so an event posted
    // before the view left the page is dropped.
    if (onEmbeddedPage()) evalNow("window.__kavraEmit(" + jsonString(name) + ");");
  });
}

void GtkShell::eval(const std::string& script) {
  // Unlike emit, this does not check the document: the script runs in whatever the view is showing
  // at that moment.
  runOnUi([this, script] { evalNow(script); });
}

void GtkShell::reload() {
  runOnUi([this] {
    // Loads the start page anew rather than reloading the current address, so it also leads back
    // from another document.
    if (view_) webkit_web_view_load_uri(view_, (kPageRoot + settings_.startPage).c_str());
  });
}

void GtkShell::show() {
  runOnUi([this] {
    if (window_) gtk_window_present(GTK_WINDOW(window_));
  });
}

void GtkShell::hide() {
  runOnUi([this] {
    if (window_) gtk_widget_hide(window_);
  });
}

void GtkShell::unminimise() {
  runOnUi([this] {
    if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
  });
}

void GtkShell::quit() {
  runOnUi([this] {
    // Ends the main loop; g_application_run then returns in run, which does the teardown. Once
    // that has cleared app_, a further call does nothing.
    if (app_) g_application_quit(G_APPLICATION(app_));
  });
}

Expected<std::string> GtkShell::chooseFolder(const std::string& title) {
  // The wait at the end would block the very loop that has to show the dialog and deliver its
  // answer, so a call from the UI thread is refused at once.
  if (g_main_context_is_owner(g_main_context_default())) {
    return {{}, newError("klasör seçilemiyor")};
  }
  // Shared because std::function needs a copyable closure and a promise can only be moved.
  auto done = std::make_shared<std::promise<std::string>>();
  std::future<std::string> chosen = done->get_future();
  postToUi([this, title, done] {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), window_ ? GTK_WINDOW(window_) : nullptr,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), FALSE);
    gtk_file_chooser_set_show_hidden(GTK_FILE_CHOOSER(dialog), FALSE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // The signal takes a bare pointer, so this heap copy keeps the promise alive until the handler
    // is removed; the closure's destroy function then deletes it.
    auto* slot = new std::shared_ptr<std::promise<std::string>>(done);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
          std::string path;
          // Any other response, or a choice without a local file name, leaves the path empty. The
          // caller sees an empty value with no error.
          if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
              path = f;
              g_free(f);
            }
          }
          (*static_cast<std::shared_ptr<std::promise<std::string>>*>(p))->set_value(path);
          // Releases the reference that creating the dialog returned. It comes after the promise
          // is set, because the end of the dialog also frees the slot holding it.
          g_object_unref(d);
        }),
        slot,
        +[](gpointer p, GClosure*) {
          delete static_cast<std::shared_ptr<std::promise<std::string>>*>(p);
        },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  // Blocks the calling thread until the response handler has set the path.
  return {chosen.get(), Error()};
}

// Signal handlers go before the objects that they point into.
void GtkShell::teardown() {
  // The handlers carry a pointer to this shell, so they are removed first: destroying the window
  // below must not call back into it. Each step tests for null, so teardown also works when
  // registration failed before a window was built.
  for (auto& [instance, id] : handlers_) g_signal_handler_disconnect(instance, id);
  handlers_.clear();
  if (userContent_) {
    webkit_user_content_manager_unregister_script_message_handler(userContent_, kHandler);
    g_object_unref(userContent_);
    userContent_ = nullptr;
  }
  view_ = nullptr;
  // A top-level window is held by GTK itself, so it is ended with destroy rather than an unref,
  // and it takes the view with it.
  if (window_) gtk_widget_destroy(window_);
  window_ = nullptr;
  if (app_) g_object_unref(app_);
  app_ = nullptr;
}

// The page files are built into the program; without the start document
// there is nothing to show.
Error checkContent(GResource* content, const std::string& startPage) {
  GError* gerr = nullptr;
  if (!content) return newError("sayfa dosyaları programda yok");
  // Asks only whether the entry exists, without fetching its data. The error is filled in only
  // when the lookup fails.
  if (g_resource_get_info(content, (kResourceRoot + startPage).c_str(),
                          G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, &gerr)) {
    return Error();
  }
  Error err = newError(gerr->message);
  g_error_free(gerr);
  return err;
}

}  // namespace

Error runWindow(Agent& agent, bool hidden) {
  kavra_frontend_register_resource();
  GResource* content = kavra_frontend_get_resource();
  // Checked before the form and the shell are made, so a program without its page files returns an
  // error without starting GTK.
  if (Error err = checkContent(content, "index.html")) return err;
  // Both stay until the process ends: a pass, a page call or a sync-now task
  // may still reach them after the window has quit, and the process ends
  // without waiting for those.
  static WindowForm* form = nullptr;
  static GtkShell* shell = nullptr;
  form = new WindowForm(agent);
  shell = new GtkShell(content);
  // Blocks until the window has ended, or until the arguments have been handed to an instance that
  // is already running.
  return shell->run(form->settings(hidden));
}

}  // namespace kavra
