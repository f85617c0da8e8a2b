// Start at login on Linux: the XDG autostart entry, and the executable from /proc.
#include <unistd.h>

#include <climits>

#include "platform/autostart.h"

namespace kavra {

std::unique_ptr<autostarter> systemAutostart() { return linuxAutostart(); }

Expected<std::string> executablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string raw = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  return executablePathFromStart(raw);
}

}  // namespace kavra
