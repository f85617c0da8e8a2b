// Start at login on Linux: the XDG autostart entry, and the executable from /proc.
#include <unistd.h>

#include <cerrno>
#include <climits>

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

// Taken before main runs, so a later change of directory cannot mislead us.
const StartDir startDir = readStartDir();

}  // namespace

std::unique_ptr<autostarter> systemAutostart() { return linuxAutostart(); }

Expected<std::string> executablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string raw = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  return executablePathFrom(raw, startDir.path, startDir.err);
}

}  // namespace kavra
