// Start at login: the macOS login item file, the Linux autostart entry, and the seam between them.
#pragma once

#include <memory>
#include <string>

#include "errors.h"

namespace kavra {

// The login item as the App sees it.
class autostarter {
 public:
  virtual ~autostarter() = default;
  virtual Expected<bool> enabled() = 0;
  // on: write the item so that it starts `executable` with "--hidden";
  // off: remove it (removing a missing item is no error).
  virtual Error set(bool on, const std::string& executable) = 0;
};

// The implementation of the platform this program was built for.
std::unique_ptr<autostarter> systemAutostart();

// --- macOS login item (plain file writing; built and tested everywhere) ---
Expected<std::string> launchAgentFile();
Expected<bool> autostartEnabled();
Error setAutostart(bool on, const std::string& executable);
// The property list text for `executable`.
std::string launchAgentPlist(const std::string& executable);
std::unique_ptr<autostarter> darwinAutostart();

// --- Linux XDG autostart entry ---
// $XDG_CONFIG_HOME/autostart/kavra-desktop.desktop, else under $HOME/.config.
Expected<std::string> xdgAutostartFile();
std::string xdgAutostartEntry(const std::string& executable);
std::unique_ptr<autostarter> linuxAutostart();

// The running executable, symbolic links resolved; refuses a translocated one.
Expected<std::string> executablePath();

}  // namespace kavra
