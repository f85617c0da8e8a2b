/*
 * Compares the writer's output byte for byte with expected literals: string escaping on its own
 * first, then whole documents in the indented and the compact layout. The documents are built by
 * chained calls on one writer, so commas, line breaks and nesting are checked together.
 */
#include "base/jsonio.h"

#include <gtest/gtest.h>

namespace kavra {
namespace {

TEST(JsonString, EscapesAsStoredFilesNeed) {
  struct Case {
    std::string in, want;
  };
  // The last input is a surrogate encoded as UTF-8, which is invalid, so its three bytes give
  // three replacements. 0x7f stays as it is.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"<a>&b", "\"\\u003ca\\u003e\\u0026b\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\r\t\x01\x1f\x7f", "\"\\n\\r\\t\\u0001\\u001f\x7f\""},
      {"\u2028\u2029", "\"\\u2028\\u2029\""},
      {"şğü→·…", "\"şğü→·…\""},
      {std::string("a\xff"
                   "b\xc3",
                   4),
       "\"a\\ufffdb\\ufffd\""},
      {std::string("\xed\xa0\x80", 3), "\"\\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonString(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(JsonWriter, IndentedLayoutHasEmptyContainersOnTheKeyLine) {
  JsonWriter w(true);
  w.beginObject().key("a").integer(1).key("l").beginArray().endArray();
  w.key("o").beginObject().endObject().key("n").null();
  w.key("x").beginArray().beginObject().key("k").boolean(false).endObject().endArray();
  w.endObject();
  EXPECT_EQ(w.str(),
            "{\n  \"a\": 1,\n  \"l\": [],\n  \"o\": {},\n  \"n\": null,\n  \"x\": [\n    {\n"
            "      \"k\": false\n    }\n  ]\n}");
}

TEST(JsonWriter, CompactHasNoSpaces) {
  JsonWriter w;
  w.beginObject().key("files").beginArray().string("a").integer(-2).endArray().endObject();
  EXPECT_EQ(w.str(), "{\"files\":[\"a\",-2]}");
}

}  // namespace
}  // namespace kavra
