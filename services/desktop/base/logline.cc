// The standard logger.
#include "base/logline.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/files.h"
#include "base/visible.h"

namespace kavra {

namespace {

std::string lineOf(const Time& t, std::string_view message, PipedForm escape) {
  std::string line = formatLocalLogStamp(t);
  line += ' ';
  // Messages carry texts from the server and file names: no control
  // character among them may reach the terminal, nor start a line of its own.
  const bool ends = !message.empty() && message.back() == '\n';
  if (ends) message.remove_suffix(1);
  line.append(escape(message));
  line += '\n';
  return line;
}

}  // namespace

std::string formatLogLine(const Time& t, std::string_view message) {
  return lineOf(t, message, visibleControls);
}

void logLine(std::string_view message) {
  static std::mutex mu;
  // On a terminal the terminal's escape (bidirectional controls too).
  const std::string line =
      lineOf(wallNow(), message, isTerminal(STDERR_FILENO) ? terminalText : visibleControls);
  std::scoped_lock lock(mu);
  // One call writes the whole line; a short write (a full pipe) is finished
  // before any other line may start.
  (void)writeAll(STDERR_FILENO, line, "stderr");
}

}  // namespace kavra
