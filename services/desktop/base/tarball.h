// A gzip-compressed tar archive made in memory, for small bundles of text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.h"

namespace kavra {

struct TarMember {
  std::string name;  // relative, "/"-joined, under 100 bytes
  std::string data;
};

// The members as regular files (mode 0600, modified at `mtime`, seconds
// since the epoch) in one ustar archive, compressed as gzip.
Expected<std::string> gzipTar(const std::vector<TarMember>& members, int64_t mtime);

}  // namespace kavra
