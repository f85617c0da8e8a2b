#include "sync/log_codes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace kavra {
namespace {

using ::testing::ElementsAre;

TEST(LogCodes, EveryCodeAndMessageIdIsDistinctAndWellFormed) {
  std::set<std::string_view> codes, ids;
  const std::regex hex("[0-9a-f]{32}");
  for (const LogCode& c : allLogCodes()) {
    SCOPED_TRACE(std::string(c.code));
    EXPECT_TRUE(codes.insert(c.code).second);
    EXPECT_TRUE(ids.insert(c.messageID).second);
    EXPECT_TRUE(std::regex_match(std::string(c.messageID), hex));
    EXPECT_GE(c.priority, 3);
    EXPECT_LE(c.priority, 6);
  }
}

// Whoever reads our lines back finds their parts by these formats: every
// literal format given to logf in the sources is among them.
TEST(LogCodes, EveryFormatOfTheSourcesIsListed) {
  const std::string root = std::string(KAVRA_TESTDATA) + "/../";
  // logf( and one or more adjacent string literals.
  const std::regex call(R"re(logf\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+)[,)])re");
  const std::regex literal(R"re("((?:[^"\\]|\\.)*)")re");
  size_t found = 0;
  for (const char* file : {"sync/agent.cc", "sync/connect.cc", "sync/folder_pass.cc",
                           "sync/pass_loop.cc", "sync/pass_records.cc", "sync/settings_service.cc",
                           "window/app.cc", "window/window_form.cc"}) {
    std::ifstream in(root + file);
    ASSERT_TRUE(in) << file;
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it) {
      std::string format;
      const std::string literals = (*it)[1];
      for (std::sregex_iterator l(literals.begin(), literals.end(), literal); l != end; ++l) {
        format += (*l)[1];
      }
      SCOPED_TRACE(format);
      ++found;
      EXPECT_NE(std::find(allLogFormats().begin(), allLogFormats().end(), format),
                allLogFormats().end());
    }
  }
  EXPECT_GT(found, 15u);
}

TEST(LogCodes, JournalEntryKeepsTheLineAndAddsItsKindAndFolder) {
  const std::string line = "2025/03/01 10:00:00 Muhasebe · Banka/Mart.pdf: Kavra 500 döndü";
  EXPECT_THAT(journalFields(line, {"%s · %s: %v", "f-1"}),
              ElementsAre("MESSAGE=" + line, "PRIORITY=4",
                          "MESSAGE_ID=6f0cc3b5f6614dd59549e2d7e65d953c", "KAVRA_CODE=upload-failed",
                          "KAVRA_FOLDER=f-1", "SYSLOG_IDENTIFIER=kavra-desktop"));
  // A line about no folder has no folder field; an unknown format is "other".
  auto fields = journalFields("2025/03/01 10:00:00 x", {"yeni bir satır %s", ""});
  EXPECT_THAT(fields, ElementsAre("MESSAGE=2025/03/01 10:00:00 x", "PRIORITY=6",
                                  "MESSAGE_ID=a60b07e381044019b457385c7b753a32", "KAVRA_CODE=other",
                                  "SYSLOG_IDENTIFIER=kavra-desktop"));
}

}  // namespace
}  // namespace kavra
