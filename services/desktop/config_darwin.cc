// Where the user's configuration directory lies on macOS.
#include <cstdlib>
#include <string>

#include "config.h"

namespace kavra {

std::string userConfigDir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return "";
  return std::string(home) + "/Library/Application Support";
}

}  // namespace kavra
