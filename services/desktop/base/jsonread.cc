// simdjson glue: parse errors and typed field reads.
#include "base/jsonread.h"

#include <strings.h>

#include "base/utf8.h"

namespace kavra {

namespace dom = simdjson::dom;

namespace {
Expected<dom::element> parse(dom::parser& parser, std::string_view text, bool copy) {
  // Empty or blank text is answered here, so that it gets this wording rather than simdjson's.
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {{}, newError("unexpected end of JSON input")};
  dom::element doc;
  auto err = parser.parse(text.data(), text.size(), copy).get(doc);
  if (err == simdjson::UTF8_ERROR) {
    // Read as the writer writes: each byte that is not valid UTF-8 stands
    // for U+FFFD. Only a text that holds such a byte pays for the copy.
    const std::string valid = toValidUTF8(text);
    // `valid` ends with this block, but the document keeps its strings in the parser's own
    // buffers. Copying is asked for because a std::string promises no padding behind its text.
    err = parser.parse(valid.data(), valid.size(), true).get(doc);
  }
  if (err) {
    return {{}, newError(std::string("invalid JSON: ") + simdjson::error_message(err))};
  }
  // The element points into `parser`: it is good only while the parser lives and until its next
  // parse.
  return {doc, {}};
}
}  // namespace

Expected<dom::element> parseJson(dom::parser& parser, std::string_view text) {
  return parse(parser, text, true);
}

Expected<dom::element> parseJsonPadded(dom::parser& parser, std::string_view text,
                                       size_t readableAfter) {
  // With fewer readable bytes than simdjson may read past the end, the text is copied into a
  // padded buffer first.
  return parse(parser, text, readableAfter < simdjson::SIMDJSON_PADDING);
}

namespace {
const char* typeName(dom::element v) {
  switch (v.type()) {
    case dom::element_type::ARRAY:
      return "array";
    case dom::element_type::OBJECT:
      return "object";
    case dom::element_type::STRING:
      return "string";
    case dom::element_type::BOOL:
      return "bool";
    case dom::element_type::NULL_VALUE:
      return "null";
    // Signed, unsigned and floating-point numbers share one word.
    default:
      return "number";
  }
}
}  // namespace

Error jsonTypeError(std::string_view field, std::string_view want, dom::element got) {
  return errorf("json: cannot unmarshal %s into field %s of type %s", typeName(got), field, want);
}

Error readString(dom::element v, std::string_view field, std::string& out) {
  if (v.is_null()) return {};
  std::string_view s;
  if (v.get_string().get(s)) return jsonTypeError(field, "string", v);
  out.assign(s);
  return {};
}

Error readInt(dom::element v, std::string_view field, int64_t& out) {
  if (v.is_null()) return {};
  int64_t i;
  // A number written as 3.0 or 9223372036854775808 fails here too, and is reported as a "number"
  // that does not fit int64.
  if (v.get_int64().get(i)) return jsonTypeError(field, "int64", v);
  out = i;
  return {};
}

Error readBool(dom::element v, std::string_view field, bool& out) {
  if (v.is_null()) return {};
  bool b;
  if (v.get_bool().get(b)) return jsonTypeError(field, "bool", v);
  out = b;
  return {};
}

Error readStrings(dom::element v, std::string_view field, std::vector<std::string>& out) {
  if (v.is_null()) return {};
  dom::array arr;
  if (v.get_array().get(arr)) return jsonTypeError(field, "[]string", v);
  std::vector<std::string> list;
  for (dom::element e : arr) {
    // A null element stays the empty text just added: ["a", null] gives "a" and "". Filling `list`
    // first keeps `out` whole when a later element fails.
    list.emplace_back();
    if (Error err = readString(e, field, list.back())) return err;
  }
  out = std::move(list);
  return {};
}

bool jsonKeyMatches(std::string_view key, std::string_view field, JsonKeys keys) {
  if (keys == JsonKeys::Exact) return key == field;
  // Comparing lengths first keeps strncasecmp within both views, which need not end in a NUL.
  return key.size() == field.size() && strncasecmp(key.data(), field.data(), key.size()) == 0;
}

}  // namespace kavra
