// `history`: when each file reached Kavra, and whether it is the version on
// disk today.
#pragma once

#include <optional>
#include <string>

#include "base/errors.h"
#include "base/timeutil.h"
#include "sync/diag/output.h"

namespace kavra {

struct HistoryQuery {
  std::string folder;         // a connected folder's path; empty for every folder
  std::optional<Time> since;  // only records from then on
  std::string pathGlob;       // only uploads whose path matches (fnmatch, "*" crosses "/")
  bool passes = false;        // the passes' summaries rather than the uploads
  bool compare = false;       // each upload compared with the file on disk today
  enum class Form { Text, Json, Csv };
  Form form = Form::Text;
};

// "2025-03-01" (the start of that day, local time) or an RFC 3339 time.
Expected<Time> parseSince(const std::string& text);

// The history asked for, in the form `shown` says (text from the history on
// a terminal in the terminal's escape).
Error showHistory(const std::string& configPath, const HistoryQuery& q, const Output& out,
                  Shown shown);

}  // namespace kavra
