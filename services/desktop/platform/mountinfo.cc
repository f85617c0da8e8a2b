// Reading the lines of /proc/<pid>/mountinfo.
#include "platform/mountinfo.h"

#include <vector>

namespace kavra {

namespace {

// A field with the kernel's escapes decoded: a space, tab, line feed or
// backslash is written as a backslash and three octal digits.
std::string unescaped(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && field.size() - i >= 4) {
      int v = 0;
      bool octal = true;
      for (size_t k = 1; k <= 3; ++k) {
        const char c = field[i + k];
        if (c < '0' || c > '7') octal = false;
        v = v * 8 + (c - '0');
      }
      if (octal && v < 256) {
        out.push_back(static_cast<char>(v));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

bool parseId(std::string_view s, uint64_t& out) {
  if (s.empty() || s.size() > 19) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// The fields of one line, split at each space (an empty source is an empty field).
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> out;
  size_t at = 0;
  for (;;) {
    size_t end = line.find(' ', at);
    if (end == std::string_view::npos) {
      out.push_back(line.substr(at));
      return out;
    }
    out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
}

}  // namespace

bool parseMountInfoLine(std::string_view line, MountInfoEntry& out) {
  // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue":
  // id, parent, device, root, mount point, options, optional fields up to
  // "-", then the type, the source and the file system's options.
  std::vector<std::string_view> f = fieldsOf(line);
  uint64_t id = 0;
  if (f.size() < 6 || !parseId(f[0], id)) return false;
  size_t dash = 6;
  while (dash < f.size() && f[dash] != "-") ++dash;
  if (dash + 2 >= f.size()) return false;  // no type and source after the "-"
  out.id = id;
  out.mountPoint = unescaped(f[4]);
  out.fsType = unescaped(f[dash + 1]);
  out.source = unescaped(f[dash + 2]);
  return true;
}

bool findMountInfo(std::string_view text, uint64_t id, MountInfoEntry& out) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // Only the line of this mount is split into its fields.
    const size_t space = line.find(' ');
    uint64_t lineId = 0;
    if (space == std::string_view::npos || !parseId(line.substr(0, space), lineId) ||
        lineId != id) {
      continue;
    }
    if (parseMountInfoLine(line, out)) return true;
  }
  return false;
}

}  // namespace kavra
