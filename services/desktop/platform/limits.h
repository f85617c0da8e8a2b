// What this computer allows a long-running agent: watches, descriptors and
// free space, read for the checks that say why syncing is slow or failing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kavra {

// How many directories one user may watch for changes; nullopt where the
// system has no such limit or it cannot be read.
std::optional<int64_t> directoryWatchLimit();

// The soft limit of open descriptors of this process; nullopt when unknown.
std::optional<int64_t> openFileLimit();

// Bytes free to an unprivileged writer on the file system holding `path`;
// nullopt when it cannot be read.
std::optional<int64_t> freeBytes(const std::string& path);

}  // namespace kavra
