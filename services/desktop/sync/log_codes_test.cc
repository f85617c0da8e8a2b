#include "sync/log_codes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "sync/agent.h"

namespace kavra {
namespace {

using ::testing::ElementsAre;

std::string sourceRoot() { return std::string(KAVRA_TESTDATA) + "/../"; }

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The constants log_codes.h declares: name and format (its adjacent string
// literals joined).
std::map<std::string, std::string> declaredConstants() {
  const std::string header = readText(sourceRoot() + "sync/log_codes.h");
  const std::regex constant(
      R"re(inline constexpr LogFormat (k\w+)\s*\{\s*((?:"(?:[^"\\]|\\.)*"\s*)+),)re");
  const std::regex literal(R"re("((?:[^"\\]|\\.)*)")re");
  std::map<std::string, std::string> all;
  for (std::sregex_iterator it(header.begin(), header.end(), constant), end; it != end; ++it) {
    std::string format;
    const std::string literals = (*it)[2];
    for (std::sregex_iterator l(literals.begin(), literals.end(), literal); l != end; ++l) {
      format += (*l)[1];
    }
    all[(*it)[1]] = format;
  }
  return all;
}

TEST(LogCodes, EveryCodeAndFormatIsDistinctAndWellFormed) {
  std::set<std::string_view> codes, ids, formats;
  const std::regex hex("[0-9a-f]{32}");
  for (const LogCode& c : allLogCodes()) {
    SCOPED_TRACE(std::string(c.code));
    EXPECT_TRUE(codes.insert(c.code).second);
    EXPECT_TRUE(ids.insert(c.messageID).second);
    EXPECT_TRUE(std::regex_match(std::string(c.messageID), hex));
    EXPECT_GE(c.priority, 3);
    EXPECT_LE(c.priority, 6);
  }
  // A line read back is of one kind only.
  for (const LogFormat* f : allLogFormats()) {
    EXPECT_TRUE(formats.insert(f->format).second) << f->format;
  }
  EXPECT_EQ(allLogCodes().back().code, "other");
}

// The codes as shipped and published: docs/log-codes.md lists every code,
// its message ID and its priority, in the order of allLogCodes.
TEST(LogCodes, TheDocumentListsEveryCodeAsItIs) {
  const std::string doc = readText(sourceRoot() + "../../docs/log-codes.md");
  ASSERT_FALSE(doc.empty());
  const std::regex row(R"re(\n\| `([a-z-]+)` \| ([0-9a-f]{32}) \| ([0-9]) \|)re");
  std::vector<std::tuple<std::string, std::string, int>> listed, ours;
  for (std::sregex_iterator it(doc.begin(), doc.end(), row), end; it != end; ++it) {
    listed.emplace_back((*it)[1], (*it)[2], std::stoi((*it)[3]));
  }
  for (const LogCode& c : allLogCodes()) {
    ours.emplace_back(std::string(c.code), std::string(c.messageID), c.priority);
  }
  EXPECT_EQ(listed, ours);
}

// Every line is logged as one of the constants, and every constant is in
// the list that the support bundle reads lines back by. (logf takes no text
// and no constant made on the spot: that much the compiler holds.)
TEST(LogCodes, EveryCallNamesAListedConstant) {
  const std::map<std::string, std::string> declared = declaredConstants();
  std::set<std::string> declaredFormats, listedFormats;
  for (const auto& [name, format] : declared) declaredFormats.insert(format);
  for (const LogFormat* f : allLogFormats()) listedFormats.insert(std::string(f->format));
  EXPECT_EQ(declaredFormats, listedFormats);
  EXPECT_EQ(declared.size(), allLogFormats().size());

  // Functions that give a constant: `const LogFormat& name(` in a header.
  std::set<std::string> givers;
  const std::regex giver(R"re(const LogFormat& (\w+)\()re");
  std::vector<std::string> sources;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sourceRoot())) {
    const std::string path = entry.path().string();
    if (!entry.is_regular_file() || path.ends_with("_test.cc") ||
        !(path.ends_with(".cc") || path.ends_with(".h"))) {
      continue;
    }
    sources.push_back(path);
    if (path.ends_with(".h")) {
      const std::string text = readText(path);
      for (std::sregex_iterator it(text.begin(), text.end(), giver), end; it != end; ++it) {
        givers.insert((*it)[1]);
      }
    }
  }
  // logf( and its first argument, up to a comma or bracket at its level.
  const std::regex call(R"re((?:^|[^\w])logf\(\s*([^,()]*(?:\([^()]*\)[^,()]*)*)[,)])re");
  const std::regex name(R"re(^\w+$)re");
  const std::regex calls(R"re((\w+)\()re");
  size_t found = 0;
  for (const std::string& path : sources) {
    const std::string text = readText(path);
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
      const std::string arg = (*it)[1];
      if (arg.find("LogFormat") != std::string::npos) continue;  // logf's own declarations
      if (arg == "format") continue;  // the agent's parts' logf, handing on its constant
      SCOPED_TRACE(path + ": logf(" + arg);
      ++found;
      if (std::regex_match(arg, name)) {
        EXPECT_TRUE(declared.count(arg));
        continue;
      }
      size_t called = 0;
      for (std::sregex_iterator c(arg.begin(), arg.end(), calls); c != end; ++c, ++called) {
        EXPECT_TRUE(givers.count((*c)[1])) << (*c)[1];
      }
      EXPECT_GT(called, 0u);
    }
  }
  EXPECT_GT(found, 20u);
}

TEST(LogCodes, JournalEntryKeepsTheLineAndAddsItsKindAndFolder) {
  const std::string line = "2025/03/01 10:00:00 Muhasebe · Banka/Mart.pdf: Kavra 500 döndü";
  EXPECT_THAT(journalFields(line, {kUploadFailed, "f-1"}),
              ElementsAre("MESSAGE=" + line, "PRIORITY=4",
                          "MESSAGE_ID=6f0cc3b5f6614dd59549e2d7e65d953c", "KAVRA_CODE=upload-failed",
                          "KAVRA_FOLDER=f-1", "SYSLOG_IDENTIFIER=kavra-desktop"));
  // A line about no folder has no folder field.
  EXPECT_THAT(journalFields("2025/03/01 10:00:00 x", {kPolicyUnreadable, ""}),
              ElementsAre("MESSAGE=2025/03/01 10:00:00 x", "PRIORITY=6",
                          "MESSAGE_ID=a60b07e381044019b457385c7b753a32", "KAVRA_CODE=other",
                          "SYSLOG_IDENTIFIER=kavra-desktop"));
}

// The code comes from the constant a line is logged with, never from its
// text: a reworded line keeps its code, and lines of the same words that
// differ only in kind keep theirs.
constexpr LogFormat kRevokedReworded{"%s: bu klasörün bağlantısı artık geçerli değil",
                                     kRevoked.code};
constexpr LogFormat kSummaryAsOther{kPassSummary.format, kOtherCode};

TEST(LogCodes, ALineTakesTheCodeOfItsConstantWhateverItsWords) {
  Agent agent;
  std::vector<std::string> messages;
  std::vector<std::vector<std::string>> entries;
  agent.LogTo = [&](const std::string& message, const LogEvent& event) {
    messages.push_back(message);
    entries.push_back(journalFields(message, event));
  };
  const struct {
    void (*log)(const Agent&);
    std::string message;
    std::string priority, id, code;
  } cases[] = {
      {[](const Agent& a) { a.logf(kRevoked, "Muhasebe"); },
       "Muhasebe: bağlantı panelden kaldırılmış; klasörü yeniden bağlamak için panelden yeni kod "
       "alın",
       "3", "9a852402185b4851a2c06f1e1deac0d3", "revoked"},
      {[](const Agent& a) { a.logf(kRevokedReworded, "Muhasebe"); },
       "Muhasebe: bu klasörün bağlantısı artık geçerli değil", "3",
       "9a852402185b4851a2c06f1e1deac0d3", "revoked"},
      {[](const Agent& a) { a.logf(kPassSummary, "Muhasebe", 1, 1, 0); },
       "Muhasebe: 1 dosya istendi, 1 gönderildi, 0 gönderilemedi", "6",
       "548296feb024411eba6e542703d749eb", "pass-summary"},
      {[](const Agent& a) { a.logf(kSummaryAsOther, "Muhasebe", 1, 1, 0); },
       "Muhasebe: 1 dosya istendi, 1 gönderildi, 0 gönderilemedi", "6",
       "a60b07e381044019b457385c7b753a32", "other"},
      {[](const Agent& a) { a.logf(kFolderHeld, "Muhasebe", "işlem 7"); },
       "Muhasebe: bu klasörü bu bilgisayarda başka bir işlem gönderiyor (işlem 7); o bırakana "
       "kadar eşitleme turları bu klasörü atlıyor",
       "4", "8dd41cdf47e548c390094cfd469c37e0", "folder-held"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    messages.clear();
    entries.clear();
    c.log(agent);
    ASSERT_EQ(messages, std::vector<std::string>{c.message});
    EXPECT_THAT(entries[0],
                ElementsAre("MESSAGE=" + c.message, "PRIORITY=" + c.priority, "MESSAGE_ID=" + c.id,
                            "KAVRA_CODE=" + c.code, "SYSLOG_IDENTIFIER=kavra-desktop"));
  }
}

}  // namespace
}  // namespace kavra
