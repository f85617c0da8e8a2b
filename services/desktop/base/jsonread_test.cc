/*
 * Runs readObject over a small record through a field table, with the JSON text, key matching,
 * expected members and expected error text given per case. Each case parses its text, reads it
 * into a fresh record and compares all the members along with the error, so a field wrongly
 * changed by a failed or skipped read shows up too.
 */
#include "base/jsonread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavra {
namespace {

// The defaults serve as marks: a size of -1 or the tag "kept" after reading shows that the field
// was left alone.
struct Pair {
  std::string name;
  int64_t size = -1;
  std::vector<std::string> tags{"kept"};
};

const JsonField<Pair> kPairFields[] = {
    {"name", [](simdjson::dom::element v, Pair& p) { return readString(v, "Pair.name", p.name); }},
    {"size", [](simdjson::dom::element v, Pair& p) { return readInt(v, "Pair.size", p.size); }},
    {"tags", [](simdjson::dom::element v, Pair& p) { return readStrings(v, "Pair.tags", p.tags); }},
};

TEST(ReadObject, FillsTheRecordAsTheKeysSay) {
  struct Case {
    std::string json;
    JsonKeys keys;
    std::string name;
    int64_t size;
    std::vector<std::string> tags;
    std::string err;
  } cases[] = {
      {R"({"name":"a","size":3,"tags":["x","y"]})", JsonKeys::Exact, "a", 3, {"x", "y"}, ""},
      {R"({"other":1,"name":"a"})", JsonKeys::Exact, "a", -1, {"kept"}, ""},
      {R"({"name":"a","name":"b"})", JsonKeys::Exact, "b", -1, {"kept"}, ""},
      {R"({"NAME":"a","Size":3})", JsonKeys::Exact, "", -1, {"kept"}, ""},
      {R"({"NAME":"a","Size":3})", JsonKeys::AnyCase, "a", 3, {"kept"}, ""},
      {R"({"name":null,"size":null,"tags":null})", JsonKeys::Exact, "", -1, {"kept"}, ""},
      {"null", JsonKeys::Exact, "", -1, {"kept"}, ""},
      // A value of the wrong type leaves its field; the others are read and
      // the first error is the one returned.
      {R"({"size":"3","name":"a","tags":[1]})",
       JsonKeys::Exact,
       "a",
       -1,
       {"kept"},
       "json: cannot unmarshal string into field Pair.size of type int64"},
      {R"({"tags":"x","size":true})",
       JsonKeys::Exact,
       "",
       -1,
       {"kept"},
       "json: cannot unmarshal string into field Pair.tags of type []string"},
      {"[1]",
       JsonKeys::Exact,
       "",
       -1,
       {"kept"},
       "json: cannot unmarshal array into field (top level) of type Pair"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Declared before `doc`, whose element points into it and is still read by readObject below.
    simdjson::dom::parser parser;
    auto doc = parseJson(parser, c.json);
    ASSERT_FALSE(doc.err) << doc.err.text();
    Pair p;
    // The record type is deduced from `p` alone, which lets the plain array of fields convert to a
    // span.
    Error err = readObject(doc.value, "(top level)", "Pair", kPairFields, p, c.keys);
    EXPECT_EQ(err.text(), c.err);
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(p.size, c.size);
    EXPECT_EQ(p.tags, c.tags);
  }
}

}  // namespace
}  // namespace kavra
