// One file of the manifest, as the scanner lists it and the server receives it.
#pragma once

#include <cstdint>
#include <string>

#include "base/timeutil.h"

namespace kavra {

// One file of the manifest.
struct Entry {
  std::string Path;  // relative, "/"-joined
  int64_t Size = 0;
  std::string MD5;       // 32 lower-case hex digits
  std::string Modified;  // UTC, whole seconds, "2006-01-02T15:04:05Z"
  Time modTime;          // never written; used for ordering

  friend bool operator==(const Entry& a, const Entry& b) {
    return a.Path == b.Path && a.Size == b.Size && a.MD5 == b.MD5 && a.Modified == b.Modified;
  }
};

}  // namespace kavra
