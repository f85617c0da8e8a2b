// The service manager on Linux: systemd's notification socket and journal.
#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/service_manager.h"

namespace kavra {

bool notifyServiceManager(std::string_view state) {
  // A string_view need not end in a NUL, which sd_notify requires.
  const std::string text(state);
  // The 0 keeps NOTIFY_SOCKET in the environment, so later calls still find the socket. sd_notify
  // returns 0 when the variable is unset and a negative number on failure.
  return sd_notify(0, text.c_str()) > 0;
}

Duration serviceWatchdogInterval() {
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0) return Duration(0);
  return std::chrono::duration_cast<Duration>(std::chrono::microseconds(usec));
}

bool stderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long dev = 0, ino = 0;
  if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2) return false;
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  // A child inherits the variable even when its standard error was redirected, so the variable
  // alone proves nothing; both numbers must match.
  return st.st_dev == dev && st.st_ino == ino;
}

bool sendJournalEntry(const std::vector<std::string>& fields) {
  if (fields.empty()) return false;
  std::vector<struct iovec> iov;
  iov.reserve(fields.size());
  for (const std::string& f : fields) {
    // The entries point into the strings of fields without copying, so fields must stay unchanged
    // until the send returns.
    iov.push_back({const_cast<char*>(f.data()), f.size()});
  }
  return sd_journal_sendv(iov.data(), static_cast<int>(iov.size())) == 0;
}

}  // namespace kavra
