// Lexical path cleaning with the usual rules for "/"-separated paths.
#include "base/pathutil.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kavra {

std::string cleanPath(const std::string& path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string elem = path.substr(i, j - i);
    if (elem.empty() || elem == ".") {
      // skip
    } else if (elem == "..") {
      // A ".." kept at the front cannot be taken back by the next one, so "a/../../b" gives
      // "../b". Under the root there is nothing above to go to and it is dropped, so "/a/../../b"
      // gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
    } else {
      parts.push_back(elem);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // Elements can cancel out completely, as in "a/..", which gives ".".
  return out.empty() ? "." : out;
}

Expected<std::string> absPath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return {cleanPath(path), {}};
  std::string cwd(4096, '\0');
  while (!getcwd(cwd.data(), cwd.size())) {
    // ERANGE only means that the buffer was too small; it is doubled and the call repeated.
    if (errno != ERANGE) return {{}, osError("getwd", "", errno)};
    cwd.resize(cwd.size() * 2);
  }
  // Cuts the unused zero bytes of the buffer, which would otherwise end up between the directory
  // and the path.
  cwd.resize(cwd.find('\0'));
  return {cleanPath(cwd + "/" + path), {}};
}

std::string baseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return "/";
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace kavra
