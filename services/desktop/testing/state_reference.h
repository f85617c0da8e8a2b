// A second, plainer reader of the state file for tests and fuzzing: the
// whole text parsed as one DOM and decoded field by field as Go's
// encoding/json does (unknown keys ignored, null leaves a field as it was, a
// value of the wrong type leaves its field as it was while the rest is
// read). The streamed reader (sync/store/state_reader.h) must give the same
// state for every input; files go through loadState.
#pragma once

#include <simdjson.h>

#include <string_view>

#include "base/errors.h"
#include "sync/store/records.h"

namespace kavra {

Error decodeState(simdjson::dom::element v, FolderState& s);

// A text that does not parse is an empty state.
FolderState decodeStateText(std::string_view text);

}  // namespace kavra
