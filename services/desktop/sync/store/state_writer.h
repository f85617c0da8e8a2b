// The state file's text in its two parts, for a writer that keeps the
// first: the table, from the document's opening brace through the closing
// brace of "files", and the rest, the other fields and the closing brace.
// The two together are encodeState's text (config_json.h); the rest is the
// same whatever the table holds, so that the table's text written last can
// be written again before a new rest (sync/warm.cc).
#pragma once

#include <string>

#include "base/errors.h"
#include "base/files.h"
#include "sync/store/records.h"

namespace kavra {

// The table to `table` in pieces of a few hundred KiB, then the rest to
// `rest` in one piece; stops at the first error of either.
Error encodeState(const FolderState& s, const PieceSink& table, const PieceSink& rest);
// The rest of the state's text, after the table.
std::string encodeStateRest(const FolderState& s);

}  // namespace kavra
