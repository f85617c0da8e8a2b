/*
 * Checks how parseConnectRows splits a list into rows, with texts given in memory, so no file or
 * agent is needed. A table of cases compares the fields alone through a helper that drops the line
 * numbers. Separate checks then cover those numbers and the unclosed quote.
 */
#include "terminal/connect_from.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/error_matchers.h"

namespace kavra {
namespace {

using ::testing::ElementsAre;
using testing::HasError;

std::vector<std::vector<std::string>> fieldsOf(std::string_view text) {
  auto rows = parseConnectRows(text);
  EXPECT_OK(rows.err);
  std::vector<std::vector<std::string>> out;
  for (auto& r : rows.value) out.push_back(r.fields);
  return out;
}

TEST(ConnectRows, FieldsQuotesLineEndsAndLinesLeftOut) {
  struct Case {
    const char* text;
    std::vector<std::vector<std::string>> want;
  };
  const Case cases[] = {
      {"/a,K1\n/b,K2,https://x.example\n", {{"/a", "K1"}, {"/b", "K2", "https://x.example"}}},
      {"/a,K1\r\n/b,K2", {{"/a", "K1"}, {"/b", "K2"}}},     // CRLF, no final line end
      {"\xEF\xBB\xBFklasör,kod\n/a,K1\n", {{"/a", "K1"}}},  // byte order mark and header
      {"Folder,Code,Server\n\n# a note\n  /a , K1 \n", {{"/a", "K1"}}},
      {"\"/x, y \"\"z\"\"\",K1\n", {{"/x, y \"z\"", "K1"}}},
      {"\"/two\nlines\",K1\n/b,K2\n", {{"/two\nlines", "K1"}, {"/b", "K2"}}},
      {"/a\n/a,b,c,d\n", {{"/a"}, {"/a", "b", "c", "d"}}},       // wrong counts are the caller's
      {"/a,K1\nfolder,K2\n", {{"/a", "K1"}, {"folder", "K2"}}},  // a header only at the top
  };
  // The trace adds the input text to a failure, since the cases have no names.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fieldsOf(c.text), c.want);
  }
  auto lines = parseConnectRows("# x\n/a,K1\n\"/b\nc\",K2\n/d,K3\n");
  ASSERT_OK(lines.err);
  std::vector<int> numbers;
  for (auto& r : lines.value) numbers.push_back(r.line);
  EXPECT_THAT(numbers, ElementsAre(2, 3, 5));
  EXPECT_THAT(parseConnectRows("/a,K1\n\"/b,K2\n").err, HasError("satır 2: kapanmayan tırnak"));
}

}  // namespace
}  // namespace kavra
