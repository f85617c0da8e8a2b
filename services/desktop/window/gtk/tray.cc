// The tray icon on Linux: a StatusNotifierItem through libayatana-appindicator3.
#include "window/gtk/tray.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <utility>

#include "base/translate.h"

namespace kavra {

namespace {

// The trailing slash matters: file names are appended directly, giving
// "/dev/halvik/kavra/tray/kavra-desktop-idle.png" for instance.
constexpr char kTrayResource[] = "/dev/halvik/kavra/tray/";

// Both members point to string literals, so a copy owns nothing and stays valid. The description
// is the Turkish source text; setState translates it.
struct StateLook {
  const char* icon;
  const char* description;
};

// Six states share four icons: Paused, Offline and Metered look the same and differ in their
// description alone. Idle leaves the switch for the last return, which also serves a value outside
// the enum.
StateLook lookOf(TrayState state) {
  switch (state) {
    case TrayState::Syncing:
      return {"kavra-desktop-syncing", "Kavra: eşitleniyor"};
    case TrayState::Attention:
      return {"kavra-desktop-attention", "Kavra: ilgi bekleyen klasör var"};
    case TrayState::Paused:
      return {"kavra-desktop-paused", "Kavra: eşitleme duraklatıldı"};
    case TrayState::Offline:
      return {"kavra-desktop-paused", "Kavra: Çevrimdışı"};
    case TrayState::Metered:
      return {"kavra-desktop-paused", "Kavra: ölçülü bağlantıda duraklatıldı"};
    case TrayState::Idle:
      break;
  }
  return {"kavra-desktop-idle", "Kavra"};
}

// The tray host loads icons by name from a folder: the built-in images are
// written to a private one. An empty path when there is none to write to.
std::string writeIcons(GResource* content) {
  std::string dir = std::string(g_get_user_runtime_dir()) + "/kavra-desktop/tray";
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return "";
  // Has to list all the icon names that lookOf can return. One image that is missing or cannot be
  // written fails the whole set, and with it the tray item.
  for (const char* state : {"idle", "syncing", "attention", "paused"}) {
    std::string name = std::string("kavra-desktop-") + state + ".png";
    GBytes* bytes = g_resource_lookup_data(content, (kTrayResource + name).c_str(),
                                           G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) return "";
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes, &size);
    // Replaces a file left by an earlier run. The size is passed because image data may hold zero
    // bytes.
    gboolean ok = g_file_set_contents((dir + "/" + name).c_str(), static_cast<const char*>(data),
                                      static_cast<gssize>(size), nullptr);
    g_bytes_unref(bytes);
    if (!ok) return "";
  }
  return dir;
}

}  // namespace

struct TrayIcon::Impl {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  // In menu order. The widgets belong to the menu, so these pointers hold as long as the menu
  // does.
  std::vector<std::pair<GtkWidget*, MenuItem::When>> items;
  // Tells "never set" from Idle, the initial value of `state`; without it a first setState(Idle)
  // would be skipped.
  bool stateSet = false;
  TrayState state = TrayState::Idle;
};

TrayIcon::TrayIcon(const std::string& id, const std::string& title, GResource* content,
                   const std::vector<MenuItem>& items)
    : impl_(std::make_unique<Impl>()) {
  std::string dir = writeIcons(content);
  if (dir.empty()) return;  // no icons, no tray item: the window stays the way in
  impl_->indicator =
      app_indicator_new_with_path(id.c_str(), lookOf(TrayState::Idle).icon,
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
  app_indicator_set_title(impl_->indicator, title.c_str());
  impl_->menu = gtk_menu_new();
  // A new menu comes with a floating reference; sinking it makes it ours, and the destructor gives
  // it back.
  g_object_ref_sink(impl_->menu);
  for (const MenuItem& item : items) {
    GtkWidget* w = item.separator ? gtk_separator_menu_item_new()
                                  : gtk_menu_item_new_with_label(tr(item.label).c_str());
    if (!item.separator && item.action) {
      // The handler gets the address of the action inside the caller's vector, not a copy, so that
      // vector must not be changed or moved from either.
      g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer fn) {
                         (*static_cast<const std::function<void()>*>(fn))();
                       }),
                       const_cast<std::function<void()>*>(&item.action));
    }
    // The same visibility as setState gives for a state other than Paused.
    gtk_widget_set_visible(w, item.when != MenuItem::When::Paused);
    gtk_menu_shell_append(GTK_MENU_SHELL(impl_->menu), w);
    impl_->items.emplace_back(w, item.when);
  }
  app_indicator_set_menu(impl_->indicator, GTK_MENU(impl_->menu));
  // A new indicator is passive and stays hidden until this call, which comes once the menu is
  // complete.
  app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
}

TrayIcon::~TrayIcon() {
  if (impl_->indicator) g_object_unref(impl_->indicator);
  if (impl_->menu) g_object_unref(impl_->menu);
}

void TrayIcon::setState(TrayState state) {
  if (!impl_->indicator || (impl_->stateSet && impl_->state == state)) return;
  impl_->stateSet = true;
  impl_->state = state;
  StateLook look = lookOf(state);
  app_indicator_set_icon_full(impl_->indicator, look.icon, tr(look.description));
  bool paused = state == TrayState::Paused;
  for (auto& [w, when] : impl_->items) {
    // Paused: a When::Paused item gives true == true and shows, an item for running passes gives
    // false == true and hides. Syncing turns both around. Offline and Metered count as not paused
    // here.
    gtk_widget_set_visible(
        w, when == MenuItem::When::Always || (when == MenuItem::When::Paused) == paused);
  }
}

}  // namespace kavra
