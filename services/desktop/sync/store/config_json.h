// The configuration and state records in their file layout: JSON written and read.
#pragma once

#include <simdjson.h>

#include <string>

#include "base/errors.h"
#include "base/files.h"
#include "sync/store/records.h"

namespace kavra {

// Encoding in the file layout (two-space indent, no final newline).
std::string encodeConfig(const Config& c);
std::string encodeState(const FolderState& s);
// The same text handed to `put` in pieces of a few hundred KiB, so that a
// large table never stands in memory twice; stops at put's first error.
Error encodeState(const FolderState& s, const PieceSink& put);

// Decoding as Go's encoding/json does: unknown keys are ignored, null leaves
// a field as it was, and a value of the wrong type leaves its field as it was
// while the rest is read; the first such error is returned.
Error decodeConfig(simdjson::dom::element v, Config& c);

}  // namespace kavra
