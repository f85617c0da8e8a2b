// Reading JSON with simdjson, with decoder errors in the words the program shows.
#pragma once

#include <simdjson.h>

#include <string_view>

#include "base/errors.h"

namespace kavra {

// Parses `text` into `parser`'s document. An empty or invalid text is an
// error such as "unexpected end of JSON input" or "invalid character …".
Expected<simdjson::dom::element> parseJson(simdjson::dom::parser& parser, std::string_view text);
// The same, reading `text` where it lies when `readableAfter` bytes behind
// it may be read (simdjson's padding), and copying it otherwise.
Expected<simdjson::dom::element> parseJsonPadded(simdjson::dom::parser& parser,
                                                 std::string_view text, size_t readableAfter);

// A decoder's complaint about a value of the wrong type for `field`.
Error jsonTypeError(std::string_view field, std::string_view want, simdjson::dom::element got);

// Field readers. Each leaves `out` unchanged for null and returns a type
// error (without touching `out`) for a value of the wrong type.
Error readString(simdjson::dom::element v, std::string_view field, std::string& out);
Error readInt(simdjson::dom::element v, std::string_view field, int64_t& out);
Error readBool(simdjson::dom::element v, std::string_view field, bool& out);

}  // namespace kavra
