// The agent's kinds of log lines and their codes.
#include "sync/log_codes.h"

#include <algorithm>

namespace kavra {

namespace {

// Every constant of log_codes.h, once: those with a code of their own in the
// order docs/log-codes.md lists them, then those logged as "other".
constexpr const LogFormat* kAll[] = {
    &kPassSummary,
    &kUploadFailed,
    &kFolderFailed,
    &kRevoked,
    &kFolderNotice,
    &kFolderBusy,
    &kFolderHeld,
    &kPassCutByPause,
    &kPassCutByStop,
    &kPaused,
    &kPausedUntil,
    &kResumed,
    &kPreferencesUnreadable,
    &kHistoryUnwritable,
    &kPassFailed,
    &kOffline,
    &kOnline,
    &kMeteredHold,
    &kMeteredResumed,
    &kPolicyUnreadable,
    &kAutostartFailed,
    &kAutostartUpdateFailed,
    &kPreferencesUnwritable,
    &kRootIdentityUnsaved,
    &kFormerFolderHeld,
};

}  // namespace

std::span<const LogFormat* const> allLogFormats() { return kAll; }

const std::vector<LogCode>& allLogCodes() {
  static const std::vector<LogCode> codes = [] {
    std::vector<LogCode> all;
    for (const LogFormat* f : kAll) {
      if (std::find(all.begin(), all.end(), f->code) == all.end()) all.push_back(f->code);
    }
    return all;
  }();
  return codes;
}

std::vector<std::string> journalFields(std::string_view line, const LogEvent& event) {
  const LogCode& c = event.format.code;
  std::vector<std::string> fields;
  fields.push_back("MESSAGE=" + std::string(line));
  fields.push_back("PRIORITY=" + std::to_string(c.priority));
  fields.push_back("MESSAGE_ID=" + std::string(c.messageID));
  fields.push_back("KAVRA_CODE=" + std::string(c.code));
  if (!event.folderID.empty()) fields.push_back("KAVRA_FOLDER=" + std::string(event.folderID));
  fields.push_back("SYSLOG_IDENTIFIER=kavra-desktop");
  return fields;
}

}  // namespace kavra
