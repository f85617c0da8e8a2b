// The per-folder state file read in pieces: a pull parser of our own that
// fills the record as it goes and never holds the whole text.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "sync/store/records.h"

namespace kavra {

// Where the reader's bytes come from: `read` puts up to `n` bytes at `dst`
// and returns how many, 0 at the end, or -1 when no more can be had.
class StateSource {
 public:
  virtual ~StateSource() = default;
  virtual ssize_t read(char* dst, size_t n) = 0;
};

// Reads one state document from `source`, at most `limit` bytes of it. The
// result is what decoding the whole text as JSON gives (unknown keys
// ignored, null and values of the wrong type leave their field, a key
// repeated later wins); a text that is not one JSON document, is longer
// than `limit` or cannot be read to its end gives an empty state. Nothing
// is handed back before the whole text has been checked.
FolderState readStateStream(StateSource& source, size_t limit);

// The file at `path`, read in pieces of 1 MiB; one that cannot be opened
// or is longer than `limit` gives an empty state.
FolderState readStateFile(const std::string& path, size_t limit);

// A text in memory handed to the reader `piece` bytes at a time.
FolderState readStateText(std::string_view text, size_t piece = size_t{1} << 20);

// What summaryOf(readStateFile(path, limit)) gives, without keeping the
// table: its records are read and checked, and counted while their paths
// come in the order the writer keeps. Only a file whose paths do not (not
// written by us, or with a path repeated) is read again whole.
StateSummary readStateSummaryFile(const std::string& path, size_t limit);
// The same for a text in memory (tests).
StateSummary readStateSummaryText(std::string_view text, size_t piece = size_t{1} << 20);

}  // namespace kavra
