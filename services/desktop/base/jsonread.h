// Reading JSON with simdjson, with decoder errors in the words the program shows.
#pragma once

#include <simdjson.h>

#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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
// A list of texts: null leaves `out` as it was; a value that is not a list,
// or holds an element that is not a text, is a type error and leaves it too.
Error readStrings(simdjson::dom::element v, std::string_view field, std::vector<std::string>& out);

// Records are read through a table of their fields: each names its key and
// stores that member's value in the record.
template <class R>
struct JsonField {
  std::string_view key;
  Error (*read)(simdjson::dom::element value, R& record);
};

// How a member's key is matched to a field's: byte for byte, or without
// regard to ASCII letter case.
enum class JsonKeys { Exact, AnyCase };

bool jsonKeyMatches(std::string_view key, std::string_view field, JsonKeys keys);

// Reads `v`, a JSON object, into `record`: each member whose key matches a
// field is handed to that field's reader, in the object's order (so a key
// repeated later wins); other members are ignored. A reader's error leaves
// its field as it was and reading goes on; the first error is returned. Null
// leaves the record as it was; any other value that is not an object is a
// type error for `field` of type `type`.
template <class R>
Error readObject(simdjson::dom::element v, std::string_view field, std::string_view type,
                 std::span<const JsonField<std::type_identity_t<R>>> fields, R& record,
                 JsonKeys keys = JsonKeys::Exact) {
  if (v.is_null()) return {};
  simdjson::dom::object object;
  if (v.get_object().get(object)) return jsonTypeError(field, type, v);
  Error first;
  for (simdjson::dom::key_value_pair member : object) {
    for (const JsonField<R>& f : fields) {
      if (!jsonKeyMatches(member.key, f.key, keys)) continue;
      Error err = f.read(member.value, record);
      if (err && !first) first = std::move(err);
      break;
    }
  }
  return first;
}

}  // namespace kavra
