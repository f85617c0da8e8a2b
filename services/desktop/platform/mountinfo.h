// The lines of Linux's /proc/<pid>/mountinfo, read without the system: kept
// apart from system_linux.cc so that every system builds and tests them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavra {

// One mount as mountinfo describes it.
struct MountInfoEntry {
  uint64_t id = 0;
  std::string mountPoint;  // octal escapes (\040 for a space) decoded
  std::string fsType;
  std::string source;
};

// One line of a mountinfo file; false when it is not well formed.
bool parseMountInfoLine(std::string_view line, MountInfoEntry& out);

// The entry of the mount numbered `id` in the text of a mountinfo file;
// false when no well-formed line has that number.
bool findMountInfo(std::string_view text, uint64_t id, MountInfoEntry& out);

}  // namespace kavra
