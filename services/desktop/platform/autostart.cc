// Start at login, shared part: the executable's path and the file operations both platforms use.
#include "platform/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/files.h"
#include "base/pathutil.h"

namespace kavra {

// A link whose target is gone counts as absent, since stat follows it and reports ENOENT.
Expected<bool> pathExists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return {true, {}};
  if (errno == ENOENT) return {false, {}};
  return {false, osError("stat", path, errno)};
}

namespace {

// Works on the text alone, so the folder need not exist yet: "/a/b/c" gives "/a/b".
std::string dirOf(const std::string& path) { return cleanPath(path + "/.."); }

}  // namespace

Error writeInPlace(const std::string& path, const std::string& data) {
  if (Error err = makeDirs(dirOf(path), 0755)) return err;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return osError("open", path, errno);
  Error err = writeAll(fd, data, path);
  // The file is closed even after a failed write, and the write's error is the one kept.
  if (::close(fd) != 0 && !err) err = osError("close", path, errno);
  return err;
}

Error removeIfExists(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  // Saved now because rmdir overwrites errno.
  int code = errno;
  // An empty folder at the item's place goes too, as a file would.
  if (::rmdir(path.c_str()) == 0) return {};
  // ENOTDIR only says the path is no folder, so unlink's reason stands. For a folder with
  // something in it, rmdir's ENOTEMPTY is reported instead.
  if (errno != ENOTDIR) code = errno;
  return osError("remove", path, code);
}

Expected<std::string> executablePathFrom(const std::string& rawPath, const std::string& cwd,
                                         const Error& cwdErr) {
  if (rawPath.empty()) return {"", newError("cannot find executable path")};
  std::string path = rawPath;
  if (path[0] != '/') {
    // An absolute path never gets here, so an unreadable working directory matters only to a
    // relative one.
    if (cwdErr) return {"", cwdErr};
    // "./kavra" started in "/opt" becomes "/opt/kavra", tidy even if realpath fails below.
    if (path.size() > 2 && path.compare(0, 2, "./") == 0) path.erase(0, 2);
    path = cwd + "/" + path;
  }
  // When realpath fails the path is kept as it is, without an error. The buffer it returns is ours
  // to free.
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    path = resolved;
    std::free(resolved);
  }
  // Tested after links are resolved, so a link leading into such a folder is refused too.
  if (path.find("/AppTranslocation/") != std::string::npos) {
    return {"", newError("Kavra'yı önce Uygulamalar klasörüne taşıyın; bu konumdan otomatik "
                         "başlatılamaz")};
  }
  return {path, {}};
}

namespace {

// Filled before main, when there is no caller to tell, so a failure is kept here until a relative
// path needs the folder.
struct StartDir {
  std::string path;
  Error err;
};

StartDir readStartDir() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return {"", osError("getwd", ".", errno)};
  return {buf, {}};
}

// Taken before main runs, so a later change of directory cannot mislead us.
const StartDir startDir = readStartDir();

}  // namespace

Expected<std::string> executablePathFromStart(const std::string& rawPath) {
  return executablePathFrom(rawPath, startDir.path, startDir.err);
}

}  // namespace kavra
