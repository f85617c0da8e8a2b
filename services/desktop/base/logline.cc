// The standard logger.
#include "base/logline.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/files.h"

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
  // One call writes the whole line; a short write (a full pipe) is finished
  // before any other line may start.
  (void)writeAll(STDERR_FILENO, line, "stderr");
}

}  // namespace kavra
