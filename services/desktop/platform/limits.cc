// Descriptors and free space: the same POSIX calls on every system.
#include "platform/limits.h"

#include <sys/resource.h>
#include <sys/statvfs.h>

#include <cstdint>

namespace kavra {

std::optional<int64_t> openFileLimit() {
  struct rlimit r {};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return std::nullopt;
  if (r.rlim_cur == RLIM_INFINITY) return INT64_MAX;
  return static_cast<int64_t>(r.rlim_cur);
}

std::optional<int64_t> freeBytes(const std::string& path) {
  struct statvfs s {};
  if (::statvfs(path.c_str(), &s) != 0) return std::nullopt;
  return static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize);
}

}  // namespace kavra
