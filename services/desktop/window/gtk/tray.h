// The tray icon on Linux: a StatusNotifierItem through libayatana-appindicator3.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "window/shell.h"

namespace kavra {

// Lives on the UI thread. Where no tray host runs, the item simply waits
// for one; nothing fails.
class TrayIcon {
 public:
  // `items` must outlive the icon; their actions run on the UI thread.
  TrayIcon(const std::string& id, const std::string& title, GResource* content,
           const std::vector<MenuItem>& items);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  void setState(TrayState state);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavra
