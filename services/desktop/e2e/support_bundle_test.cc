// The real binary's support bundle from a connected folder whose file,
// folder and company names are Turkish: searched byte by byte once
// unpacked, it holds no token, no password and, unless --names is given,
// none of the names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/jsonio.h"
#include "sync/store/config_files.h"
#include "sync/store/prefs.h"
#include "testing/cli_fixture.h"
#include "testing/process.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class SupportBundleTest : public testing::ConnectedCli {
 protected:
  SupportBundleTest() {
    testing::writeFile(dir.sub("Muhasebe/Banka Öztürk/Mart ekstresi Şahin.pdf"),
                       std::string(5000, 'p'));
    server.setCompany("Yılmaz Mali Müşavirlik");
    testing::ProcessResult c = kavra({"connect", "--server", server.url(), "--code",
                                      server.issueCode(), "--folder", dir.sub("Muhasebe")});
    EXPECT_EQ(c.status, 0) << c.err;
    testing::ProcessResult once = kavra({"once"});
    EXPECT_EQ(once.status, 0) << once.err;
    // A preferences file of a later version, with a proxy and its password.
    testing::writeFile(
        preferencesPath(configPath()),
        "{\"paused\": false, \"proxy\": \"http://ali:Gizli-Parola-9@127.0.0.1:3128\","
        " \"proxyPassword\": \"Gizli-Parola-9\"}");
    auto cfg = loadConfig(configPath());
    if (!cfg.err && !cfg.value.folders().empty()) token = cfg.value.folders()[0].Token;
  }

  // The archive's members, unpacked by tar, one after another.
  std::string bundle(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"support-bundle", "--out", dir.sub("destek.tar.gz")};
    args.insert(args.end(), extra.begin(), extra.end());
    testing::ProcessOptions o = opts();
    if (!journal.empty()) {
      // A journalctl of our own, first on the path, printing these entries
      // as `journalctl -o json` does.
      testing::writeFile(dir.sub("journal.json"), journal);
      testing::writeFile(dir.sub("bin/journalctl"),
                         "#!/bin/sh\nexec cat '" + dir.sub("journal.json") + "'\n");
      ::chmod(dir.sub("bin/journalctl").c_str(), 0755);
      const char* path = std::getenv("PATH");
      o.env["PATH"] = dir.sub("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    }
    testing::ProcessResult r = testing::runProcess(argv(args), o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Destek paketi yazıldı: " + dir.sub("destek.tar.gz")));
    EXPECT_THAT(r.out, HasSubstr("doctor.txt"));
    testing::ProcessResult list =
        testing::runProcess({"/bin/tar", "-tzf", dir.sub("destek.tar.gz")});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_THAT(list.out, HasSubstr("kavra-destek/status.json"));
    testing::ProcessResult unpacked =
        testing::runProcess({"/bin/tar", "-xzOf", dir.sub("destek.tar.gz")});
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    return unpacked.out;
  }

  // The program's log lines as journal entries, one JSON object a line.
  void toJournal(const std::string& lines, const std::string& code = "") {
    size_t start = 0;
    while (start < lines.size()) {
      size_t end = lines.find('\n', start);
      if (end == std::string::npos) end = lines.size();
      const std::string line = lines.substr(start, end - start);
      start = end + 1;
      if (line.empty()) continue;
      journal +=
          "{\"__REALTIME_TIMESTAMP\":\"1765000000000000\",\"SYSLOG_IDENTIFIER\":"
          "\"kavra-desktop\",\"MESSAGE\":" +
          jsonString(line) + (code.empty() ? "" : ",\"KAVRA_CODE\":" + jsonString(code)) + "}\n";
    }
  }

  std::string token;
  std::string journal;
};

TEST_F(SupportBundleTest, HoldsNoTokenNoPasswordAndNoRealName) {
  ASSERT_FALSE(token.empty());
  const std::string all = bundle({});
  EXPECT_THAT(all, HasSubstr("\"uploaded\""));  // the history's records are there
  for (const std::string& secret : {token, std::string("Gizli-Parola-9")}) {
    EXPECT_THAT(all, Not(HasSubstr(secret)));
  }
  for (const std::string& name :
       {std::string("Öztürk"), std::string("Şahin"), std::string("Mart ekstresi"),
        std::string("mizan"), std::string("Muhasebe"), std::string("Yılmaz")}) {
    SCOPED_TRACE(name);
    EXPECT_THAT(all, Not(HasSubstr(name)));
  }
}

// Names the bundle cannot know from the configuration, the state or the
// history reach it through the journal: a folder removed before the
// bundle, a file that failed and was deleted since. Names that are words
// of our own lines, or two letters, or a common word: none of them is left,
// and none of our words is replaced by a pseudonym.
TEST_F(SupportBundleTest, NoNameReachesTheBundleFromTheJournalAndOurWordsStay) {
  testing::writeFile(preferencesPath(configPath()), "{\"paused\": false}");  // no proxy
  const std::vector<std::string> wordNames = {"dosya", "istendi", "gönderildi", "ab"};
  for (const std::string& name : wordNames) {
    testing::writeSettled(dir.sub("Muhasebe/" + name), name + " içeriği");
  }
  const std::string doomed = "silinecek Rapor Kaya.xlsx";
  testing::writeSettled(dir.sub("Muhasebe/" + doomed), "taslak");
  server.setHook([doomed](const DevRequest& r) -> std::optional<DevReply> {
    if (r.path == "/api/desktop/files" && r.param("path") == doomed) {
      return DevReply{500, "{\"message\":\"dosya reddedildi\"}"};
    }
    return std::nullopt;
  });
  testing::ProcessResult failed = kavra({"once"});
  EXPECT_THAT(failed.err, HasSubstr(doomed));
  toJournal(failed.err);
  std::filesystem::remove(dir.sub("Muhasebe/" + doomed));
  testing::ProcessResult again = kavra({"once"});
  toJournal(again.err, "pass-summary");

  testing::writeSettled(dir.sub("belgeler/Teklif Demir 2024.docx"), "teklif");
  testing::ProcessResult c = kavra({"connect", "--server", server.url(), "--code",
                                    server.issueCode(), "--folder", dir.sub("belgeler")});
  ASSERT_EQ(c.status, 0) << c.err;
  testing::ProcessResult removed = kavra({"once"});
  EXPECT_THAT(removed.err, HasSubstr("belgeler: 1 dosya istendi, 1 gönderildi, 0 gönderilemedi"));
  toJournal(removed.err);
  ASSERT_EQ(kavra({"remove", "--folder", dir.sub("belgeler")}).status, 0);
  journal +=
      "{\"__REALTIME_TIMESTAMP\":\"1765000000000000\",\"SYSLOG_IDENTIFIER\":\"systemd\","
      "\"MESSAGE\":\"kavra-desktop.service: Failed to spawn /home/Demir/bin/kavra: No such "
      "file\"}\n";

  const std::string all = bundle({});
  // Our lines are there, their words as written.
  EXPECT_THAT(all, HasSubstr(": 1 dosya istendi, 1 gönderildi, 0 gönderilemedi"));
  EXPECT_THAT(all, HasSubstr(" gönderildi, 1 gönderilemedi"));
  EXPECT_THAT(all, HasSubstr("kavra-desktop.service: Failed to spawn /home/"));
  for (const std::string& name :
       {std::string("Öztürk"), std::string("Şahin"), std::string("mizan"), std::string("Muhasebe"),
        std::string("Yılmaz"), std::string("silinecek"), std::string("Rapor Kaya"),
        std::string("belgeler"), std::string("Demir")}) {
    SCOPED_TRACE(name);
    EXPECT_THAT(all, Not(HasSubstr(name)));
  }
  // A word of ours can be a name too: never where a name stands.
  for (const std::string& name : wordNames) {
    SCOPED_TRACE(name);
    for (const std::string& where :
         {"\"" + name + "\"", "/" + name, "\xc2\xb7 " + name, "\n" + name + ": "}) {
      EXPECT_THAT(all, Not(HasSubstr(where)));
    }
  }
}

TEST_F(SupportBundleTest, WithNamesKeepsTheNamesButNeverTheToken) {
  const std::string all = bundle({"--names"});
  EXPECT_THAT(all, HasSubstr("Banka Öztürk/Mart ekstresi Şahin.pdf"));
  EXPECT_THAT(all, HasSubstr("Yılmaz Mali Müşavirlik"));
  EXPECT_THAT(all, Not(HasSubstr(token)));
  EXPECT_THAT(all, Not(HasSubstr("Gizli-Parola-9")));
}

// Written into the user's documents, the bundle touches nothing but its own
// file there: a file with a name of our temporaries' shape (an editor's
// leftover, an hour old) stays.
TEST_F(SupportBundleTest, TouchesNothingButItsOwnFileInTheFolderItIsWrittenTo) {
  const std::string belgeler = dir.sub("Belgeler");
  const std::string leftover = belgeler + "/teklif.docx.tmp-AbC123";
  testing::writeFile(leftover, "teklif taslağı");
  testing::writeFile(belgeler + "/teklif.docx", "teklif");
  testing::setModTime(leftover, (static_cast<long long>(::time(nullptr)) - 3600) * 1'000'000'000LL);
  testing::ProcessResult r = kavra({"support-bundle", "--out", belgeler + "/destek.tar.gz"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing::readFile(leftover), "teklif taslağı");
  EXPECT_EQ(testing::namesIn(belgeler),
            (std::vector<std::string>{"destek.tar.gz", "teklif.docx", "teklif.docx.tmp-AbC123"}));
}

// --out replaces a regular file, takes a new name and refuses anything else,
// which is left exactly as it was: a link (/dev/stdout is one), a dangling
// link, a pipe, a folder and, as root, a device (/dev/null's numbers).
TEST_F(SupportBundleTest, OutNamingAnythingButAFileIsRefusedAndLeftAsItIs) {
  const std::string file = dir.sub("eski.tar.gz");
  testing::writeFile(file, "eski");
  testing::ProcessResult replaced = kavra({"support-bundle", "--out", file});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_NE(testing::readFile(file), "eski");

  testing::writeFile(dir.sub("hedef"), "hedef");
  ASSERT_EQ(::symlink(dir.sub("hedef").c_str(), dir.sub("link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.sub("yok").c_str(), dir.sub("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.sub("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.sub("klasor").c_str(), 0700), 0);
  std::vector<std::pair<std::string, mode_t>> cases = {{dir.sub("link"), S_IFLNK},
                                                       {dir.sub("dangling"), S_IFLNK},
                                                       {dir.sub("fifo"), S_IFIFO},
                                                       {dir.sub("klasor"), S_IFDIR}};
  if (::geteuid() == 0) {
    ASSERT_EQ(::mknod(dir.sub("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    cases.push_back({dir.sub("null"), S_IFCHR});
  }
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path);
    testing::ProcessResult r = kavra({"support-bundle", "--out", path});
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr("destek paketi yazılmadı: " + path));
    EXPECT_THAT(r.err, HasSubstr("sıradan bir dosya değil"));
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, type);
    if (type == S_IFCHR) {
      EXPECT_EQ(st.st_rdev, makedev(1, 3));
    }
  }
  EXPECT_EQ(testing::readFile(dir.sub("hedef")), "hedef");
  EXPECT_EQ(testing::namesIn(dir.sub("klasor")), std::vector<std::string>{});
}

}  // namespace
}  // namespace kavra
