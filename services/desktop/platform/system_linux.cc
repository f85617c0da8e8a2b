// The system calls of system.h on Linux.
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files_read.h"
#include "platform/mountinfo.h"
#include "platform/system.h"

namespace kavra {

std::string userConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;  // a relative value is ignored, as XDG asks
  const char* home = std::getenv("HOME");
  if (!home || !*home) return "";
  return std::string(home) + "/.config";
}

bool strongRandom(void* out, size_t n) {
  auto* b = static_cast<unsigned char*>(out);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(b + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

Time modTime(const struct stat& st) {
  Time t;
  t.sec = st.st_mtim.tv_sec;
  t.nsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
  return t;
}

void adviseLargePages(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
  (void)::madvise(p, bytes, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

void adviseLargePagesInBlock(void* p) {
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t end = (start + ::malloc_usable_size(p)) & ~(page - 1);
  const uintptr_t first = (start + page - 1) & ~(page - 1);
  if (end > first) adviseLargePages(reinterpret_cast<void*>(first), end - first);
}

bool makeQuietPipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0; }

void protectProcess() {
  // Not dumpable: no core file whatever the core pattern, no ptrace attach
  // by the same user, and /proc/<pid>/mem, environ and the like owned by root.
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // And no core file should the flag be set again (a set-user-ID exec).
  struct rlimit none {};
  if (::getrlimit(RLIMIT_CORE, &none) == 0) {
    none.rlim_cur = 0;
    (void)::setrlimit(RLIMIT_CORE, &none);
  }
}

void keepLargeBlocksMapped() {
  // Setting the bound also stops glibc from moving it.
  (void)::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  (void)::mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

void giveBackFreeMemory() { (void)::malloc_trim(0); }

namespace {

std::string fsidText(const fsid_t& id) {
  int v[2];
  static_assert(sizeof v == sizeof id);
  std::memcpy(v, &id, sizeof v);
  if (v[0] == 0 && v[1] == 0) return "";
  char buf[24];
  std::snprintf(buf, sizeof buf, "%08x%08x", static_cast<unsigned>(v[0]),
                static_cast<unsigned>(v[1]));
  return buf;
}

}  // namespace

Expected<MountIdentity> mountOf(const std::string& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_MNT_ID, &sx) != 0) {
    return {{}, osError("stat", path, errno)};
  }
  MountIdentity id;
  id.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) == 0) id.fsid = fsidText(fs.f_fsid);
  if ((sx.stx_mask & STATX_MNT_ID) == 0) return {id, {}};
  id.mountId = sx.stx_mnt_id;
  // A few hundred bytes a mount; a system with tens of thousands of mounts
  // is still read whole.
  std::string table;
  if (readFile("/proc/self/mountinfo", table, 0, size_t{64} << 20)) return {id, {}};
  MountInfoEntry entry;
  if (findMountInfo(table, id.mountId, entry)) {
    id.fsType = std::move(entry.fsType);
    id.source = std::move(entry.source);
    id.mountPoint = std::move(entry.mountPoint);
  }
  return {id, {}};
}

}  // namespace kavra
