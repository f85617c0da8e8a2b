// Temporary folders and small file helpers for tests.
#include "testing/tempdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kavra::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp fills in the X characters in this buffer and creates the folder, readable by its owner
  // alone.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kavra-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overloads keep filesystem failures from throwing out of the destructor.
  std::error_code ec;
  // Give back permissions a test may have taken away, so the removal works.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The mode is changed before the iterator moves on, so it can then enter the folder. Links are
    // passed over because chmod follows them and would change a folder outside this tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  if (!f) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, so a caller cannot tell a missing file
// from an empty one.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void writeSettled(const std::string& path, const std::string& data) {
  // Shared by all callers and atomic, so calls from several threads get different ticks.
  static std::atomic<long long> tick{0};
  writeFile(path, data);
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // Done after the write, which itself sets the time to now. The first call gives now - 60 s +
  // 1000 ns, the second adds 2000 ns to its own time.
  setModTime(path, now.count() - 60'000'000'000LL + ++tick * 1000);
}

void setModTime(const std::string& path, long long unixNanos) {
  struct timespec ts[2];
  // Sets access and modification time alike: 1500000000 becomes 1 s and 500000000 ns.
  ts[0].tv_sec = ts[1].tv_sec = unixNanos / 1000000000;
  ts[0].tv_nsec = ts[1].tv_nsec = unixNanos % 1000000000;
  // Dates a symbolic link itself, not its target.
  if (utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("utimensat failed for " + path);
  }
}

int modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  // Drops the file type and keeps setuid, setgid and sticky: 0100644 gives 0644.
  return st.st_mode & 07777;
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  // readdir promises no order, so sorting lets tests compare lists directly. A folder that cannot
  // be opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kavra::testing
