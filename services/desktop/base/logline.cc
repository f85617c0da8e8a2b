// The standard logger.
#include "base/logline.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace kavra {

std::string formatLogLine(const Time& t, std::string_view message) {
  std::string line = formatLocalLogStamp(t);
  line += ' ';
  line.append(message);
  if (line.back() != '\n') line += '\n';
  return line;
}

void logLine(std::string_view message) {
  static std::mutex mu;
  const std::string line = formatLogLine(wallNow(), message);
  std::scoped_lock lock(mu);
  std::string_view rest = line;
  // One call writes the whole line; a short write (a full pipe) is finished
  // before any other line may start.
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace kavra
