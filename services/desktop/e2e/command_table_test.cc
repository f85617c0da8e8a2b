// The table of words is the one list: `help` names every word, and the shell
// completion, both manual pages' synopses and each word's own flag listing
// name exactly the words and flags the table has.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "terminal/commands.h"
#include "testing/process.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using Words = std::map<std::string, std::set<std::string>>;

const std::string kPackaging = std::string(KAVRA_TESTDATA) + "/../packaging/";

Words fromTable() {
  Words w;
  for (const Command& c : commands()) {
    auto& flags = w[std::string(c.name)];
    for (const CommandFlag& f : c.flags) flags.insert(std::string(f.name));
  }
  return w;
}

// `local subcommands="…"` and each word's `flags="…"` of the completion.
Words fromCompletion() {
  const std::string text = testing::readFile(kPackaging + "kavra-desktop.bash-completion");
  Words w;
  std::smatch m;
  if (std::regex_search(text, m, std::regex(R"(local subcommands="([^"]*)\")"))) {
    std::istringstream in(m[1].str());
    for (std::string word; in >> word;) w[word];
  }
  // Each arm of the case on the word, up to its ";;", and the flags it offers.
  const std::regex arm(R"(\n\s+([a-z][a-z| -]*)\)([\s\S]*?);;)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), arm); it != std::sregex_iterator();
       ++it) {
    const std::string body = (*it)[2].str();
    std::smatch offered;
    if (!std::regex_search(body, offered, std::regex(R"(flags="([^"]*)\")"))) continue;
    std::istringstream words((*it)[1].str()), flags(offered[1].str());
    std::set<std::string> names;
    for (std::string f; flags >> f;) names.insert(f.substr(2));
    for (std::string word; words >> word;) {
      if (word != "|") w[word] = names;
    }
  }
  return w;
}

// The words and flags of every synopsis block of a manual page.
Words fromManual(const std::string& file) {
  const std::string text = testing::readFile(kPackaging + file);
  Words w;
  const std::regex block(R"(\.SY kavra\\-desktop\n([\s\S]*?)\.YS)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), block);
       it != std::sregex_iterator(); ++it) {
    const std::string body = (*it)[1].str();
    std::smatch word;
    if (!std::regex_search(body, word, std::regex(R"((?:^|\n)\.B ([a-z\\-]+))"))) continue;
    auto& flags = w[std::regex_replace(word[1].str(), std::regex(R"(\\-)"), "-")];
    const std::regex flag(R"(\\-\\-([a-z\\-]+))");
    for (auto f = std::sregex_iterator(body.begin(), body.end(), flag); f != std::sregex_iterator();
         ++f) {
      flags.insert(std::regex_replace((*f)[1].str(), std::regex(R"(\\-)"), "-"));
    }
  }
  return w;
}

TEST(CommandTable, HelpNamesEveryWord) {
  testing::TempDir dir;
  auto r = testing::runProcess({KAVRA_BINARY, "help"}, {{{"HOME", dir.path()}}, {}, dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const Command& c : commands()) {
    EXPECT_THAT(r.out, ::testing::HasSubstr("  " + std::string(c.name) + "  ")) << c.name;
  }
}

TEST(CommandTable, TheCompletionAndTheManualPagesNameTheTablesWordsAndFlags) {
  Words table = fromTable();
  EXPECT_EQ(fromCompletion(), table);
  // The manual's synopses leave out the two words that only print.
  table.erase("help");
  table.erase("version");
  EXPECT_EQ(fromManual("kavra-desktop.1.in"), table);
  EXPECT_EQ(fromManual("kavra-desktop.en.1.in"), table);
}

TEST(CommandTable, EachWordsOwnListingNamesTheTablesFlags) {
  testing::TempDir dir;
  for (const Command& c : commands()) {
    if (c.flags.empty()) continue;
    SCOPED_TRACE(c.name);
    auto r = testing::runProcess({KAVRA_BINARY, std::string(c.name), "--help"},
                                 {{{"HOME", dir.path()}}, {"XDG_CONFIG_HOME"}, dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> listed;
    const std::regex line(R"((?:^|\n)  -([a-z][a-z-]*))");
    for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), line);
         it != std::sregex_iterator(); ++it) {
      listed.insert((*it)[1].str());
    }
    EXPECT_EQ(listed, fromTable()[std::string(c.name)]);
  }
}

}  // namespace
}  // namespace kavra
