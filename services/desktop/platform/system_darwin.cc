// The system calls of system.h on macOS.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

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
