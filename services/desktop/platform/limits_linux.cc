// Linux: the inotify watch limit of this user namespace, or the system's.
#include <algorithm>
#include <fstream>

#include "platform/limits.h"

namespace kavra {

namespace {

std::optional<int64_t> readNumber(const char* path) {
  std::ifstream in(path);
  int64_t n = 0;
  if (!(in >> n) || n < 0) return std::nullopt;
  return n;
}

}  // namespace

std::optional<int64_t> directoryWatchLimit() {
  // A user namespace may set a lower limit than the system's; the lower one
  // holds for this process.
  std::optional<int64_t> ns = readNumber("/proc/sys/user/max_inotify_watches");
  std::optional<int64_t> sys = readNumber("/proc/sys/fs/inotify/max_user_watches");
  if (ns && sys) return std::min(*ns, *sys);
  return ns ? ns : sys;
}

}  // namespace kavra
