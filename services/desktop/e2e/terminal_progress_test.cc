// The real binary on a real pseudo-terminal: the live line of `once` and
// `run`, the notice on a signal during a pass; the same commands on pipes
// giving exactly the plain log; and `status` with its details and its JSON.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "base/jsonread.h"
#include "sync/store/config_files.h"
#include "testing/devserver_fixture.h"
#include "testing/error_matchers.h"
#include "testing/process.h"
#include "testing/pty.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProcessResult;
using testing::TempDir;
using testing::writeFile;

constexpr long long kOld = 1'700'000'000'000'000'000LL;

using testing::PtyChild;

class TerminalProgress : public ::testing::Test {
 protected:
  TerminalProgress() {
    writeFile(dir.sub("Muhasebe/mizan.csv"), "hesap;borc\n100;5\n");
    writeFile(dir.sub("Muhasebe/Banka/Ocak 2025.pdf"), std::string(10'000, 'p'));
    writeFile(dir.sub("Muhasebe/fatura.xml"), "<fatura/>");
    for (auto f : {"mizan.csv", "Banka/Ocak 2025.pdf", "fatura.xml"}) {
      testing::setModTime(dir.sub(std::string("Muhasebe/") + f), kOld);
    }
  }
  std::vector<std::string> args(std::vector<std::string> a) {
    a.insert(a.begin(), KAVRA_BINARY);
    a.push_back("--config");
    a.push_back(dir.sub("cfg/desktop.json"));
    return a;
  }
  testing::ProcessOptions opts() {
    return {{{"HOME", dir.sub("home")}, {"TZ", "UTC"}, {"TERM", "xterm"}},
            {"XDG_CONFIG_HOME"},
            dir.path()};
  }
  void connect() {
    ProcessResult r =
        testing::runProcess(args({"connect", "--server", server.url(), "--code", server.issueCode(),
                                  "--folder", dir.sub("Muhasebe")}),
                            opts());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void slowUploads() {
    server.setChunkBytes(1000);
    server.delayUploads(150ms);  // the 10,000-byte file takes about 1.5 s
  }

  TempDir dir;
  testing::DevServerFixture server;
};

const std::regex kLogLine(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Muhasebe: 3 dosya istendi, 3 )"
                          R"(gönderildi, 0 gönderilemedi\n$)");

TEST_F(TerminalProgress, OnATerminalOneLiveLineShowsThePassAndMakesWayForTheLog) {
  connect();
  slowUploads();
  PtyChild child(args({"once"}), opts());
  EXPECT_EQ(child.finish(), 0);
  const std::string& out = child.out();
  EXPECT_THAT(out, HasSubstr("\r\033[KMuhasebe · Gönderiliyor · "));
  EXPECT_THAT(out, HasSubstr("/3 dosya · "));
  // The log line follows an erase and reads as always.
  EXPECT_THAT(out, HasSubstr("\r\033[K20"));
  EXPECT_THAT(out, HasSubstr(" Muhasebe: 3 dosya istendi, 3 gönderildi, 0 gönderilemedi\r\n"));
  // No more than four draws in any second.
  const auto& d = child.draws();
  ASSERT_GE(d.size(), 3u);
  for (size_t i = 5; i < d.size(); ++i) EXPECT_GE(d[i] - d[i - 5], 1s);
}

TEST_F(TerminalProgress, OnPipesTheOutputIsExactlyThePlainLog) {
  server.setCompany("Defter Ltd");
  server.setNote("Ocak bekleniyor");
  connect();
  slowUploads();
  ProcessResult r = testing::runProcess(args({"once"}), opts());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_search(r.err, kLogLine)) << r.err;
  // And status without its new flags prints what it always printed.
  ProcessResult s = testing::runProcess(args({"status"}), opts());
  EXPECT_EQ(s.status, 0);
  EXPECT_TRUE(std::regex_match(
      s.out, std::regex(dir.sub("Muhasebe") + "\n  Defter Ltd · " + server.url() +
                        "\n  Son eşitleme \\d\\d\\.\\d\\d\\.\\d{4} "
                        "\\d\\d:\\d\\d · 3 dosya izleniyor\n  Kavra: Ocak bekleniyor\n")))
      << s.out;
}

TEST_F(TerminalProgress, ASignalDuringAPassIsAnsweredAtOnceOnTheTerminal) {
  connect();
  server.setChunkBytes(1000);
  server.delayUploads(300ms);
  PtyChild child(args({"run", "--interval", "1h"}), opts());
  ASSERT_TRUE(child.waitFor("Gönderiliyor", 20s)) << child.out();
  auto signalled = std::chrono::steady_clock::now();
  child.signal(SIGINT);
  ASSERT_TRUE(child.waitFor("Durdurma isteği alındı: süren tur bitince program kapanacak.", 2s))
      << child.out();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1s);
  EXPECT_EQ(child.finish(), 0);
  EXPECT_THAT(child.out(), HasSubstr("3 dosya istendi, 3 gönderildi, 0 gönderilemedi"));
}

// The first signal says how to stop at once; the second does, at a low cap.
TEST_F(TerminalProgress, ASecondSignalOnTheTerminalStopsThePassAtOnce) {
  connect();
  writeFile(dir.sub("Muhasebe/buyuk.bin"), std::string(2'000'000, 'b'));
  testing::setModTime(dir.sub("Muhasebe/buyuk.bin"), kOld);
  ASSERT_EQ(testing::runProcess(args({"limit", "--upload", "20KB/s"}), opts()).status, 0);
  PtyChild child(args({"run", "--interval", "1h"}), opts());
  ASSERT_TRUE(child.waitFor("Gönderiliyor", 20s)) << child.out();
  child.signal(SIGINT);
  ASSERT_TRUE(
      child.waitFor("Durdurma isteği alındı: süren tur bitince program kapanacak. Hemen "
                    "durdurmak için Ctrl-C'ye yeniden basın.",
                    2s))
      << child.out();
  auto signalled = std::chrono::steady_clock::now();
  child.signal(SIGINT);
  EXPECT_EQ(child.finish(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s);
  EXPECT_THAT(child.out(), HasSubstr("Hemen durduruluyor: süren gönderim kesildi."));
  EXPECT_THAT(child.out(), HasSubstr("Muhasebe: gönderim durduruldu; sonraki eşitlemede kaldığı "
                                     "yerden devam edecek"));
  EXPECT_THAT(child.out(), Not(HasSubstr("gönderilemedi")));
}

// On a terminal, plain status says what the window shows: the pause with its
// end, the upload cap, and the last pass's error in a sentence, whichever
// process ran it; on a pipe it stays the listing it always was.
TEST_F(TerminalProgress, OnATerminalStatusSaysThePauseTheCapAndTheLastError) {
  connect();
  server.setHook([](const DevRequest& r) -> std::optional<DevReply> {
    if (r.path != "/api/desktop/manifest") return std::nullopt;
    return DevReply{200, "{\"wanted\": 5}"};  // not the reply's shape
  });
  ASSERT_EQ(testing::runProcess(args({"once"}), opts()).status, 0);
  ASSERT_EQ(testing::runProcess(args({"limit", "--upload", "2MB/s"}), opts()).status, 0);
  ASSERT_EQ(testing::runProcess(args({"pause", "--for", "2h"}), opts()).status, 0);
  PtyChild child(args({"status"}), opts());
  EXPECT_EQ(child.finish(), 0);
  EXPECT_TRUE(std::regex_search(
      child.out(), std::regex("^Eşitleme \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d saatine kadar "
                              "duraklatıldı\\.\r\nYükleme hızı sınırı: 2 MB/sn\r\n")))
      << child.out();
  EXPECT_THAT(child.out(), HasSubstr("\r\n  Son hata: Kavra'nın cevabı okunamadı\r\n"));
  ProcessResult piped = testing::runProcess(args({"status"}), opts());
  EXPECT_THAT(piped.out, Not(HasSubstr("duraklatıldı")));
  EXPECT_THAT(piped.out, Not(HasSubstr("Son hata")));
  EXPECT_TRUE(piped.out.starts_with(dir.sub("Muhasebe") + "\n")) << piped.out;
}

// In English the live line and status's own lines on a terminal follow the
// choice; the log lines stay Turkish for support.
TEST_F(TerminalProgress, InEnglishOnATerminalOurOwnLinesFollowTheChoice) {
  connect();
  slowUploads();
  testing::ProcessOptions english = opts();
  english.env["KAVRA_LANGUAGE"] = "en";
  PtyChild child(args({"once"}), english);
  EXPECT_EQ(child.finish(), 0);
  EXPECT_THAT(child.out(), HasSubstr("\r\033[KMuhasebe · Sending · "));
  EXPECT_THAT(child.out(), HasSubstr("/3 files · "));
  EXPECT_THAT(child.out(), Not(HasSubstr("Gönderiliyor")));
  EXPECT_THAT(child.out(), HasSubstr(" Muhasebe: 3 dosya istendi, 3 gönderildi, 0 gönderilemedi"));

  ASSERT_EQ(testing::runProcess(args({"pause"}), opts()).status, 0);
  PtyChild status(args({"status"}), english);
  EXPECT_EQ(status.finish(), 0);
  EXPECT_THAT(status.out(), HasSubstr("Syncing is paused. To resume: kavra-desktop resume\r\n"));
  EXPECT_THAT(status.out(),
              HasSubstr("1 folder(s): 1 synced, 0 failing, 0 not synced yet, 1 paused\r\n"));
}

// A folder holding something for every reason a file stays behind, synced
// by the real binary: the details and the JSON name each with its count.
TEST_F(TerminalProgress, StatusDetailsAndJsonAccountForEveryFileNotSent) {
  const std::string m = dir.sub("Muhasebe/");
  writeFile(m + ".gizli", "x");
  writeFile(m + "rapor.tmp", "x");
  writeFile(m + "a/b/c/d/e/f/derin.txt", "x");
  ASSERT_EQ(::symlink("mizan.csv", (m + "kisayol").c_str()), 0);
  ASSERT_EQ(::mkfifo((m + "boru").c_str(), 0600), 0);
  writeFile(m + "ileride.txt", "x");
  writeFile(m + "caf\xe9.txt", "x");
  writeFile(m + "<b>silinecek</b>.txt", "x");
  for (auto f :
       {".gizli", "rapor.tmp", "a/b/c/d/e/f/derin.txt", "caf\xe9.txt", "<b>silinecek</b>.txt"}) {
    testing::setModTime(m + f, kOld);
  }
  testing::setModTime(m + "ileride.txt", kOld * 2);
  connect();
  const std::string victim = m + "<b>silinecek</b>.txt";
  server.setWanted([victim](const std::vector<std::string>& paths) {
    ::unlink(victim.c_str());  // gone before its upload
    return paths;
  });
  ProcessResult once = testing::runProcess(args({"once"}), opts());
  ASSERT_EQ(once.status, 0) << once.err;
  EXPECT_THAT(once.err, HasSubstr("gönderildi, 1 gönderilemedi"));

  ProcessResult d = testing::runProcess(args({"status", "--details"}), opts());
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_THAT(d.out, HasSubstr("  Son turda gönderilmeyen 8 dosya:\n"));
  EXPECT_THAT(d.out, HasSubstr("    adı kurala göre dışarıda (gizli ve geçici dosyalar): 2\n"
                               "      .gizli\n      rapor.tmp\n"));
  EXPECT_THAT(d.out, HasSubstr("    derinlik sınırının altında: 1\n      a/b/c/d/e/f/\n"));
  EXPECT_THAT(d.out, HasSubstr(": 2\n      boru\n      kisayol\n"));
  EXPECT_THAT(d.out, HasSubstr("sonraki turda gönderilecek: 1\n      ileride.txt\n"));
  EXPECT_THAT(d.out, HasSubstr("isteyemiyor: 1\n      caf\\xe9.txt\n"));
  EXPECT_THAT(d.out, HasSubstr("    istendi, gönderilemedi: 1\n      <b>silinecek</b>.txt ("));
  // Asked for by the name the server saw, the same file is not counted again.
  EXPECT_THAT(d.out, Not(HasSubstr("gönderilen listede yok")));

  ProcessResult j = testing::runProcess(args({"status", "--json"}), opts());
  ASSERT_EQ(j.status, 0) << j.err;
  simdjson::dom::parser parser;
  auto doc = parseJson(parser, j.out);
  ASSERT_OK(doc.err) << j.out;
  auto f = doc.value["folders"].at(0);
  EXPECT_EQ(int64_t(f["not_sent"]), 8);
  EXPECT_EQ(int64_t(f["wanted_not_sent"]), 1);
  EXPECT_TRUE(bool(f["retry"]));
  EXPECT_TRUE(f["progress"].is_null());
  EXPECT_EQ(int64_t(f["counts"]["not_regular"]), 2);
  EXPECT_EQ(int64_t(f["counts"]["bad_name"]), 1);
  EXPECT_EQ(std::string_view(f["skipped"]["bad_name"]["paths"].at(0)), "caf\\xe9.txt");
  EXPECT_EQ(std::string_view(f["skipped"]["failed"]["paths"].at(0)), "<b>silinecek</b>.txt");
  EXPECT_EQ(int64_t(f["files"]), 6);  // the file dated in the future remembered, not listed
  // Plain status is untouched by all this.
  ProcessResult s = testing::runProcess(args({"status"}), opts());
  EXPECT_THAT(s.out, Not(HasSubstr("gönderilmeyen")));
}

// Five hundred folders: 480 synced, ten whose last pass failed, five revoked,
// five never synced, all paused. On a terminal the listing ends with a line
// that counts them, also for a filtered listing; on pipes the listing is
// exactly as it was, with no such line.
TEST_F(TerminalProgress, StatusOnATerminalSumsUpFiveHundredFolders) {
  const std::string cfg = dir.sub("cfg/desktop.json");
  Config c;
  for (int i = 0; i < 500; ++i) {
    const std::string id = "id-" + std::to_string(i);
    const std::string company =
        i < 10 ? "Deniz Ltd " + std::to_string(i) : "Şirket " + std::to_string(i);
    c.upsert({id, "/data/musteri-" + std::to_string(i), "musteri-" + std::to_string(i),
              "https://kavra.example", "tok-" + id, company, i >= 490 && i < 495});
    if (i >= 495) continue;  // never synced
    FolderState st;
    st.LastRun = Time::fromUnixNanos(kOld, 0);
    ASSERT_OK(writeState(statePath(cfg, id), st));
    if (i < 10) {
      ASSERT_OK(writeFolderFile(cfg, kSkippedFile, id, "{\"error\":\"sunucuya ulaşılamadı\"}"));
    }
  }
  ASSERT_OK(c.save(cfg));
  ASSERT_EQ(testing::runProcess(args({"pause"}), opts()).status, 0);

  PtyChild all(args({"status"}), opts());
  ASSERT_EQ(all.finish(), 0) << all.out();
  EXPECT_THAT(all.out(), HasSubstr("/data/musteri-499"));
  EXPECT_THAT(all.out(), ::testing::EndsWith(
                             "500 klasör: 480 eşitlendi, 15 hata veriyor, 5 henüz eşitlenmedi, "
                             "495 duraklatıldı\r\n"));

  PtyChild some(args({"status", "--filter", "deniz"}), opts());
  ASSERT_EQ(some.finish(), 0) << some.out();
  EXPECT_THAT(some.out(), Not(HasSubstr("/data/musteri-10\r\n")));
  EXPECT_THAT(some.out(), ::testing::EndsWith("10 klasör uydu: 0 eşitlendi, 10 hata veriyor, 0 "
                                              "henüz eşitlenmedi, 10 duraklatıldı\r\n"));

  ProcessResult piped = testing::runProcess(args({"status"}), opts());
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_THAT(piped.out, Not(HasSubstr("eşitlendi,")));
  EXPECT_THAT(piped.out, ::testing::EndsWith("/data/musteri-499\n  Şirket 499 · "
                                             "https://kavra.example\n  Henüz eşitlenmedi.\n"));
}

}  // namespace
}  // namespace kavra
