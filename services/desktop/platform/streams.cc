// The standard streams: the same POSIX calls on every system.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system.h"

namespace kavra {

void reopenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, the lower ones being open by now.
    int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) {
      (void)::dup2(got, fd);
      ::close(got);
    }
  }
}

}  // namespace kavra
