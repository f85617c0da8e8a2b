// Where the user's configuration directory lies on Linux and other XDG systems.
#include <cstdlib>
#include <string>

#include "config.h"

namespace kavra {

std::string userConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;  // a relative value is ignored, as XDG asks
  const char* home = std::getenv("HOME");
  if (!home || !*home) return "";
  return std::string(home) + "/.config";
}

}  // namespace kavra
