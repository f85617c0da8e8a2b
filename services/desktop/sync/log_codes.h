// Stable codes for the agent's log lines, so that a journal can be searched
// by kind of event and by folder; docs/log-codes.md explains each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavra {

// What a log line is about, besides its text: the format it was made from
// (one per kind of event) and the folder whose sync was under way, if any.
struct LogEvent {
  std::string_view format;
  std::string_view folderID;
};

struct LogCode {
  std::string_view code;       // short and stable, e.g. "pass-summary"
  std::string_view messageID;  // 32 lower-case hex digits, the journal's MESSAGE_ID
  int priority = 6;            // syslog's: 3 error, 4 warning, 5 notice, 6 info
};

// The code of a line made from `format`; "other" for a format not listed.
const LogCode& logCodeOf(std::string_view format);

// Every format of Agent::logf: those with a code of their own first, then
// those logged as "other". Whoever reads our log lines back (the support
// bundle) finds each line's parts by its format.
const std::vector<std::string_view>& allLogFormats();

// Every code, in the order docs/log-codes.md lists them.
const std::vector<LogCode>& allLogCodes();

// The journal entry of one line: MESSAGE (`line`, the log line as it is
// written to standard error, without its line break), PRIORITY, MESSAGE_ID,
// KAVRA_CODE, KAVRA_FOLDER when the line is about a folder, and
// SYSLOG_IDENTIFIER.
std::vector<std::string> journalFields(std::string_view line, const LogEvent& event);

}  // namespace kavra
