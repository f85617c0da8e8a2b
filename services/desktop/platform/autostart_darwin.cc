// Start at login on macOS: the login item, and the executable as dyld reports it.
#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>

#include "platform/autostart.h"

namespace kavra {

namespace {

std::string rawExecutable() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return "";
  return std::string(buf.data());
}

}  // namespace

std::unique_ptr<autostarter> systemAutostart() { return darwinAutostart(); }

Expected<std::string> executablePath() { return executablePathFromStart(rawExecutable()); }

}  // namespace kavra
