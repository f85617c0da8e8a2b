// Talking to the service manager that started us: readiness, a status line,
// the watchdog, and structured entries for its journal. Every call is a
// no-op where there is no such manager (no systemd, or not started by it).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/timeutil.h"

namespace kavra {

// Sends one notification (lines such as "READY=1", "STATUS=…",
// "WATCHDOG=1") to the socket named by NOTIFY_SOCKET. False when there is
// none or the message could not be sent.
bool notifyServiceManager(std::string_view state);

// How often the service manager wants to hear WATCHDOG=1 from this process:
// zero when it watches nothing.
Duration serviceWatchdogInterval();

// Whether standard error is the journal's own stream (JOURNAL_STREAM names
// its device and inode), so that an entry sent to the journal replaces the
// line written there instead of doubling it.
bool stderrIsJournal();

// Sends one entry of "FIELD=value" texts to the journal. False when it was
// not taken (the caller then writes the plain line).
bool sendJournalEntry(const std::vector<std::string>& fields);

}  // namespace kavra
