// The service manager on macOS: launchd asks for none of this.
#include "platform/service_manager.h"

namespace kavra {

bool notifyServiceManager(std::string_view) { return false; }
Duration serviceWatchdogInterval() { return Duration(0); }
bool stderrIsJournal() { return false; }
bool sendJournalEntry(const std::vector<std::string>&) { return false; }

}  // namespace kavra
