// The system calls of system.h on macOS.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/param.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/system.h"

namespace kavra {

std::string userConfigDir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return "";
  return std::string(home) + "/Library/Application Support";
}

bool strongRandom(void* out, size_t n) {
  ::arc4random_buf(out, n);  // never fails on macOS
  return true;
}

Time modTime(const struct stat& st) {
  Time t;
  t.sec = st.st_mtimespec.tv_sec;
  t.nsec = static_cast<int32_t>(st.st_mtimespec.tv_nsec);
  return t;
}

void adviseLargePages(void*, size_t) {}

void adviseLargePagesInBlock(void*) {}

bool makeQuietPipe(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    (void)::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    (void)::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
  }
  return true;
}

}  // namespace kavra

namespace kavra {

// macOS writes core files only when the limit allows (and /cores is
// writable); with the limit at 0 none is written. Attaching by other
// processes of the user is governed by the hardened runtime the signed
// program is built with (no get-task-allow entitlement); ptrace's
// PT_DENY_ATTACH is not used, as it also stops the crash reporter.
void protectProcess() {
  struct rlimit none {};
  if (::getrlimit(RLIMIT_CORE, &none) == 0) {
    none.rlim_cur = 0;
    (void)::setrlimit(RLIMIT_CORE, &none);
  }
}

void keepLargeBlocksMapped() {}

void giveBackFreeMemory() {}

// statfs names the mount of any path: no mount number, the rest as on Linux.
Expected<MountIdentity> mountOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {{}, osError("stat", path, errno)};
  MountIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) == 0) {
    id.fsType = fs.f_fstypename;
    id.source = fs.f_mntfromname;
    id.mountPoint = fs.f_mntonname;
    if (fs.f_fsid.val[0] != 0 || fs.f_fsid.val[1] != 0) {
      char buf[24];
      std::snprintf(buf, sizeof buf, "%08x%08x", static_cast<unsigned>(fs.f_fsid.val[0]),
                    static_cast<unsigned>(fs.f_fsid.val[1]));
      id.fsid = buf;
    }
  }
  return {id, {}};
}

}  // namespace kavra
