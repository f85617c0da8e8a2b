// Start at login on macOS: the login item, and the executable as dyld reports it.
#include <mach-o/dyld.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

#include "autostart.h"

namespace kavra {

namespace {

struct StartDir {
  std::string path;
  Error err;
};

StartDir readStartDir() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return {"", osError("getwd", ".", errno)};
  return {buf, {}};
}

// Taken before main runs: a relative executable path is relative to this.
const StartDir startDir = readStartDir();

std::string rawExecutable() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return "";
  return std::string(buf.data());
}

}  // namespace

std::unique_ptr<autostarter> systemAutostart() { return darwinAutostart(); }

Expected<std::string> executablePath() {
  return executablePathFrom(rawExecutable(), startDir.path, startDir.err);
}

}  // namespace kavra
