// A temporary folder for a test, removed with everything in it at the end.
#pragma once

#include <string>
#include <vector>

namespace kavra::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + rel
  std::string sub(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Writes `data` to `path`, creating parent folders.
void writeFile(const std::string& path, const std::string& data);
std::string readFile(const std::string& path);
// Writes a file dated a minute back, each call a microsecond later than the
// last: a scan leaves out files changed in the last five seconds.
void writeSettled(const std::string& path, const std::string& data);
// Sets the modification time to `unixNanos`.
void setModTime(const std::string& path, long long unixNanos);
// The permission bits of `path`, or -1 when it cannot be looked at.
int modeOf(const std::string& path);
// The names in `dir` but "." and "..", sorted.
std::vector<std::string> namesIn(const std::string& dir);

}  // namespace kavra::testing
