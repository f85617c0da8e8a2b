// The standard logger.
#include "base/logline.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/files.h"
#include "base/visible.h"

namespace kavra {

std::string formatLogLine(const Time& t, std::string_view message) {
  std::string line = formatLocalLogStamp(t);
  line += ' ';
  // Messages carry texts from the server and file names: no control
  // character among them may reach the terminal, nor start a line of its own.
  const bool ends = !message.empty() && message.back() == '\n';
  if (ends) message.remove_suffix(1);
  line.append(visibleControls(message));
  line += '\n';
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
