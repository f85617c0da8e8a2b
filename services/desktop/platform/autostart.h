// Start at login: the macOS login item file, the Linux autostart entry, and the seam between them.
#pragma once

#include <memory>
#include <string>

#include "base/errors.h"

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
// $XDG_CONFIG_HOME/autostart/kavra-desktop.desktop (only when that variable
// is an absolute path), else under $HOME/.config.
Expected<std::string> xdgAutostartFile();
// The desktop entry text for `executable`. Refuses a path with a control
// character or invalid UTF-8, which the entry's Exec key cannot carry safely.
Expected<std::string> xdgAutostartEntry(const std::string& executable);
std::unique_ptr<autostarter> linuxAutostart();

// The running executable, symbolic links resolved; refuses a translocated one.
Expected<std::string> executablePath();
// The rules of executablePath for a path as the system gave it at start:
// a relative `rawPath` is taken from `cwd` (the working directory at start;
// `cwdErr` when that could not be read), then links are resolved.
Expected<std::string> executablePathFrom(const std::string& rawPath, const std::string& cwd,
                                         const Error& cwdErr);
// executablePathFrom with the working directory read when the program started.
Expected<std::string> executablePathFromStart(const std::string& rawPath);

// --- File helpers shared by the two implementations ---
// Whether anything exists at `path` (links followed). Absence is no error.
Expected<bool> pathExists(const std::string& path);
// Creates the file's folder (0755, with parents) and writes `data` in place:
// a new file 0644, an existing one emptied first and keeping its mode.
Error writeInPlace(const std::string& path, const std::string& data);
// Deletes `path`; a missing file is success.
Error removeIfExists(const std::string& path);

}  // namespace kavra
