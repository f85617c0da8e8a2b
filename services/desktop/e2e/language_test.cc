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
#include "testing/pty.h"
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

// The words of our own that write reports: each once in English and once
// with nothing chosen. English appears only when chosen; with nothing chosen
// the output is what it was, the Turkish of KAVRA_LANGUAGE=tr byte for
// byte; the machine-read forms are the same under both.
TEST_F(LanguagePipes, ReportsOfOurOwnWordsFollowTheChoice) {
  ProcessResult once = kavra({"once"});
  ASSERT_EQ(once.status, 0) << once.err;
  const std::string bundlePath = dir.sub("destek.tar.gz");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> english;  // all in the English output
    std::vector<std::string> turkish;  // all in the output with nothing chosen
    bool same;                         // a machine-read form: no difference at all
  };
  const std::vector<Case> cases = {
      {{"proxy"},
       {"Proxy: from the system (environment variables first", ": direct\n"},
       {"Vekil sunucu (proxy): sistemden (önce ortam", ": doğrudan\n"},
       false},
      {{"proxy", "none"},
       {"No proxy will be used: the Kavra server will be reached directly.\n"},
       {"Vekil sunucu kullanılmayacak: Kavra sunucusuna doğrudan bağlanılacak.\n"},
       false},
      {{"proxy", "frob"},
       {"Usage:\n  kavra-desktop proxy [show]\n", "proxy ca FILE"},
       {"Kullanım:\n  kavra-desktop proxy [show]\n", "proxy ca DOSYA"},
       false},
      {{"proxy", "-h"},
       {"kavra-desktop proxy options:", "the proxy's user name (with set)"},
       {"kavra-desktop proxy seçenekleri:", "vekil sunucunun kullanıcı adı (set ile)"},
       false},
      // Every word of our own lists its options in one style, its own language.
      {{"doctor", "-h"},
       {"kavra-desktop doctor options:"},
       {"kavra-desktop doctor seçenekleri:"},
       false},
      {{"history", "--frob"},
       {"kavra-desktop history options:"},
       {"böyle bir seçenek yok: -frob", "kavra-desktop history seçenekleri:"},
       false},
      {{"policy"},
       {"Policy file: ", "upload speed limit: none (default)\n", "pause: none (default)\n"},
       {"İlke dosyası: ", "yükleme hızı sınırı: yok (varsayılan)\n",
        "duraklatma: yok (varsayılan)\n"},
       false},
      {{"doctor"},
       {"[ok] Configuration: ", "the folder exists and is readable",
        "the server answers like Kavra"},
       {"[tamam] Yapılandırma: ", "klasör var ve okunuyor", "sunucu Kavra gibi yanıt veriyor"},
       false},
      {{"doctor", "--json"}, {}, {"Yapılandırma"}, true},
      {{"history"},
       {"  Records since ", "mizan.csv · 17 bytes · md5 "},
       {"  Kayıtlar ", "mizan.csv · 17 bayt · md5 "},
       false},
      {{"history", "--compare"}, {" · same as on disk\n"}, {" · diskteki sürümle aynı\n"}, false},
      {{"history", "--passes"},
       {"1 wanted, 1 sent, 0 could not be sent\n"},
       {"1 istendi, 1 gönderildi, 0 gönderilemedi\n"},
       false},
      {{"history", "--json"}, {}, {"\"uploads\""}, true},
      {{"history", "--csv"}, {}, {"folder,finished,path"}, true},
      {{"support-bundle", "--out", bundlePath},
       {"The Kavra support bundle holds:\n", "  doctor.txt: the kavra-desktop doctor report\n",
        "Support bundle written: " + bundlePath},
       {"Kavra destek paketi şunları içerir:\n", "  doctor.txt: kavra-desktop doctor raporu\n",
        "Destek paketi yazıldı: " + bundlePath},
       false},
  };
  // Free disk space changes from run to run too.
  const auto steadier = [](const std::string& text) {
    static const std::regex space(R"(\d+ MB)");
    return std::regex_replace(steady(text), space, "<n> MB");
  };
  const Setting& nothing = kSettings[0];
  const Setting& english = kSettings[2];
  const Setting turkish = {"variable tr", "tr", {}, {}, false};
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    ProcessResult plain = run(nothing, configPath(), c.args);
    ProcessResult trChosen = run(turkish, configPath(), c.args);
    ProcessResult en = run(english, configPath(), c.args);
    const std::string trText = steadier(plain.out + plain.err), enText = steadier(en.out + en.err);
    EXPECT_EQ(en.status, plain.status) << name;
    EXPECT_EQ(steadier(trChosen.out + trChosen.err), trText) << name;
    for (const std::string& want : c.turkish) {
      EXPECT_NE(trText.find(want), std::string::npos) << name << "lacks " << want << "\n" << trText;
    }
    if (c.same) {
      EXPECT_EQ(enText, trText) << name;
      continue;
    }
    for (const std::string& want : c.english) {
      EXPECT_NE(enText.find(want), std::string::npos) << name << "lacks " << want << "\n" << enText;
      EXPECT_EQ(trText.find(want), std::string::npos) << name << "has " << want;
    }
    for (const std::string& turkishText : c.turkish) {
      EXPECT_EQ(enText.find(turkishText), std::string::npos) << name << "has " << turkishText;
    }
  }
  // The bundle made in English keeps its contents in Turkish, for support.
  ProcessResult unpacked = testing::runProcess({"/bin/tar", "-xzOf", bundlePath});
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  for (const char* want : {"Kavra destek paketi şunları içerir:\n", "[tamam] Yapılandırma: "}) {
    EXPECT_NE(unpacked.out.find(want), std::string::npos) << want << "\n" << unpacked.out;
  }
  EXPECT_EQ(unpacked.out.find("The Kavra support bundle"), std::string::npos);
  EXPECT_EQ(unpacked.out.find("[ok]"), std::string::npos);
}

// The flag listings of connect, run, remove and status follow the choice on
// a terminal; on a pipe they stay Turkish (the transcript above has
// connect -h under every choice).
TEST_F(LanguagePipes, ListingsOfTheOtherWordsFollowTheChoiceOnATerminal) {
  struct Case {
    std::vector<std::string> args;
    std::string english, turkish;
  };
  const std::vector<Case> cases = {
      {{"connect", "-h"}, "Kavra address, e.g. http", "Kavra adresi, ör. http"},
      {{"connect", "-h"}, "the folder to watch", "izlenecek klasör"},
      {{"run", "-h"}, "how often the folders are scanned", "klasörlerin taranma aralığı"},
      {{"remove", "-h"}, "the folder to let go", "bırakılacak klasör"},
      {{"status", "-h"},
       "write the status for machines (JSON)",
       "durumu makinenin okuyacağı biçimde (JSON) yaz"},
  };
  for (const Case& c : cases) {
    ProcessOptions plain = opts(), english = opts();
    plain.unsetEnv.push_back("KAVRA_LANGUAGE");
    english.env["KAVRA_LANGUAGE"] = "en";
    for (ProcessOptions* o : {&plain, &english}) o->unsetEnv.push_back("LANGUAGE");
    ProcessResult enTerminal = testing::runOnTerminal(argv(c.args), english);
    ProcessResult trTerminal = testing::runOnTerminal(argv(c.args), plain);
    ProcessResult enPipe = runProcess(argv(c.args), english);
    EXPECT_NE(enTerminal.out.find(c.english), std::string::npos) << enTerminal.out;
    EXPECT_EQ(enTerminal.out.find(c.turkish), std::string::npos) << enTerminal.out;
    EXPECT_NE(trTerminal.out.find(c.turkish), std::string::npos) << trTerminal.out;
    EXPECT_NE(enPipe.err.find(c.turkish), std::string::npos) << enPipe.err;
    EXPECT_EQ(enPipe.err.find(c.english), std::string::npos) << enPipe.err;
  }
}

}  // namespace
}  // namespace kavra
