// The system calls of system.h on Linux.
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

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

}  // namespace kavra
