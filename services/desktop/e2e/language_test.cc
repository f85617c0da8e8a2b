// The real binary under every way of choosing a language: what connect, run,
// once, status and remove write to pipes stays byte for byte what it is in
// Turkish, while the texts of our own follow the choice.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "testing/cli_fixture.h"
#include "testing/process.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using testing::ProcessOptions;
using testing::ProcessResult;
using testing::writeFile;

// One way of choosing: KAVRA_LANGUAGE, the preferences' "language" and the
// locale's own variables, which choose nothing.
struct Setting {
  const char* name;
  std::optional<std::string> variable;  // KAVRA_LANGUAGE
  std::optional<std::string> pref;      // "language" in preferences.json
  std::map<std::string, std::string> locale;
  bool english;  // what the choice comes to
};

const std::vector<Setting> kSettings = {
    {"nothing chosen", {}, {}, {}, false},
    {"variable tr", "tr", {}, {}, false},
    {"variable en", "en", {}, {}, true},
    {"preference tr", {}, "tr", {}, false},
    {"preference en", {}, "en", {}, true},
    {"variable en over preference tr", "en", "tr", {}, true},
    {"variable tr over preference en", "tr", "en", {}, false},
    {"an unknown variable leaves the preference", "de", "en", {}, true},
    {"an English locale chooses nothing",
     {},
     {},
     {{"LANGUAGE", "en"}, {"LC_ALL", "C.UTF-8"}},
     false},
    {"variable en under a C locale", "en", {}, {{"LC_ALL", "C"}, {"LANGUAGE", "de:tr"}}, true},
};

// Times and dates change from run to run; nothing else may.
std::string steady(std::string text) {
  static const std::regex times(
      R"(\d{4}[/-]\d\d[/-]\d\d[ T]\d\d:\d\d:\d\d(\.\d+)?Z?|\d\d\.\d\d\.\d{4} \d\d:\d\d|\d\d:\d\d)");
  return std::regex_replace(text, times, "<zaman>");
}

class LanguagePipes : public testing::ConnectedCli {
 protected:
  ProcessResult run(const Setting& s, const std::string& config, std::vector<std::string> args) {
    args.insert(args.begin(), KAVRA_BINARY);
    args.push_back("--config");
    args.push_back(config);
    // (A variable unset is unset after those set.)
    ProcessOptions o = opts();
    if (s.variable) {
      o.env["KAVRA_LANGUAGE"] = *s.variable;
    } else {
      o.unsetEnv.push_back("KAVRA_LANGUAGE");
    }
    if (!s.locale.count("LANGUAGE")) o.unsetEnv.push_back("LANGUAGE");
    for (const auto& [name, value] : s.locale) o.env[name] = value;
    return runProcess(args, o);
  }

  // Each of those commands, each way it succeeds and fails, on a
  // configuration of its own: what it wrote to the pipes and its status.
  std::string transcript(const Setting& s, int n) {
    const std::string config = dir.sub("cfg-" + std::to_string(n) + "/desktop.json");
    if (s.pref)
      writeFile(dir.sub("cfg-" + std::to_string(n) + "/preferences.json"),
                "{\"paused\": false, \"upload_limit\": 0, \"language\": \"" + *s.pref + "\"}");
    const std::string folder = dir.sub("Muhasebe");
    const std::vector<std::vector<std::string>> commands = {
        {"status"},
        {"connect", "--server", server.url(), "--code", server.issueCode(), "--folder", folder},
        {"connect", "--server", server.url(), "--code", "YANLIS", "--folder", folder},
        {"connect"},
        {"connect", "-h"},
        {"status"},
        {"once"},
        {"status"},
        {"status", "--bogus"},
        {"run", "--interval", "yarım"},
        {"remove", "--folder", dir.sub("yok")},
        {"remove"},
        {"remove", "--folder", folder},
        {"status"},
        {"once"},
        {"frob"},
        {"--version"},
    };
    std::string out;
    for (const auto& c : commands) {
      ProcessResult r = run(s, config, c);
      out += "$ " + c[0] + (c.size() > 1 ? " " + c[1] : "") + " → " + std::to_string(r.status) +
             "\n[out]\n" + r.out + "[err]\n" + r.err;
    }
    return steady(out);
  }
};

TEST_F(LanguagePipes, PipedOutputIsTheSameUnderEveryChoice) {
  const std::string turkish = transcript(kSettings[0], 0);
  // The transcript says something: the folder connected, was listed and left.
  EXPECT_NE(turkish.find("klasörü"), std::string::npos) << turkish;
  EXPECT_NE(turkish.find("Klasör bu bilgisayarda bırakıldı."), std::string::npos) << turkish;
  EXPECT_NE(turkish.find("Bağlı klasör yok."), std::string::npos) << turkish;
  for (size_t i = 1; i < kSettings.size(); ++i) {
    EXPECT_EQ(transcript(kSettings[i], static_cast<int>(i)), turkish) << kSettings[i].name;
  }
}

TEST_F(LanguagePipes, OurOwnWordsFollowTheChoice) {
  for (size_t i = 0; i < kSettings.size(); ++i) {
    const Setting& s = kSettings[i];
    const std::string config = dir.sub("own-" + std::to_string(i) + "/desktop.json");
    if (s.pref)
      writeFile(dir.sub("own-" + std::to_string(i) + "/preferences.json"),
                "{\"paused\": false, \"upload_limit\": 0, \"language\": \"" + *s.pref + "\"}");
    ProcessResult paused = run(s, config, {"pause"});
    ProcessResult limit = run(s, config, {"limit", "--upload", "2MB/s"});
    ProcessResult help = run(s, config, {"limit", "-h"});
    EXPECT_EQ(paused.status, 0) << paused.err;
    if (s.english) {
      EXPECT_EQ(paused.out, "Syncing is paused. To resume: kavra-desktop resume\n") << s.name;
      EXPECT_EQ(limit.out, "Upload speed limit: 2 MB/sn\n") << s.name;
      EXPECT_NE(help.err.find("upload speed limit, e.g. 2MB/s"), std::string::npos)
          << s.name << help.err;
    } else {
      EXPECT_EQ(paused.out, "Eşitleme duraklatıldı. Sürdürmek için: kavra-desktop resume\n")
          << s.name;
      EXPECT_EQ(limit.out, "Yükleme hızı sınırı: 2 MB/sn\n") << s.name;
      EXPECT_NE(help.err.find("yükleme hızı sınırı, ör. 2MB/s"), std::string::npos)
          << s.name << help.err;
    }
    // The choice is read, never written: the file stays as it was given.
    if (s.pref) {
      EXPECT_NE(testing::readFile(dir.sub("own-" + std::to_string(i) + "/preferences.json"))
                    .find("\"language\": \"" + *s.pref + "\""),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kavra
