// `connect --from`: three hundred rows against the development server, bad
// rows among them; no bad row's code is ever sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sync/store/config_files.h"
#include "testing/devserver_fixture.h"
#include "testing/error_matchers.h"
#include "testing/process.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

TEST(ConnectFrom, ThreeHundredRowsEachReportedAndNoCodeSpentOnABadRow) {
  testing::DevServerFixture server;
  TempDir dir;
  std::string list = "klasör,kod,sunucu\n";
  std::vector<std::string> unspent;  // codes of rows refused before pairing
  for (int i = 0; i < 285; ++i) {
    const std::string f = dir.sub("musteri/" + std::to_string(i));
    testing::writeFile(f + "/mizan.csv", "x");
    // Every tenth row names its server itself; the rest take --server.
    list += f + "," + server.issueCode() + (i % 10 == 0 ? "," + server.url() : "") + "\n";
  }
  testing::writeFile(dir.sub("dosya.txt"), "not a folder");
  for (int i = 0; i < 5; ++i) {
    unspent.push_back(server.issueCode());
    list += dir.sub("yok/" + std::to_string(i)) + "," + unspent.back() + "\n";
  }
  for (int i = 0; i < 3; ++i) {
    unspent.push_back(server.issueCode());
    list += dir.sub("dosya.txt") + "," + unspent.back() + "\n";
  }
  list += dir.sub("musteri/0") + "\n";                                      // no code
  list += dir.sub("musteri/1") + ",A,B,C\n";                                // four fields
  list += dir.sub("musteri/2") + "," + server.issueCode() + "\n";           // named twice
  list += "\"" + dir.sub("musteri/3") + "\"," + server.issueCode() + "\n";  // twice, quoted
  list += dir.sub("musteri/4") + ",\n";                                     // empty code
  testing::writeFile(dir.sub("yeni/a.txt"), "x");
  list += dir.sub("yeni") + ",BILINMEYEN-1\n";           // the server refuses it
  list += dir.sub("musteri/6") + ",KOD,ftp://yanlis\n";  // a bad server
  testing::writeFile(dir.sub("liste.csv"), list);

  const std::string cfg = dir.sub("cfg/desktop.json");
  auto r = testing::runProcess({KAVRA_BINARY, "connect", "--config", cfg, "--server", server.url(),
                                "--from", dir.sub("liste.csv")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("satır 2: \"0\" klasörü "));
  EXPECT_THAT(r.out, HasSubstr("300 satırdan 285 klasör bağlandı, 15 satır bağlanamadı\n"));
  EXPECT_THAT(r.err, HasSubstr("satır 287: " + dir.sub("yok/0") +
                               ": klasör bulunamadı; kod kullanılmadı\n"));
  EXPECT_THAT(r.err, HasSubstr("satır 292: " + dir.sub("dosya.txt") + ": klasör bulunamadı"));
  EXPECT_THAT(r.err, HasSubstr("satır 295: iki ya da üç alan bekleniyordu"));
  EXPECT_THAT(r.err, HasSubstr("satır 297: " + dir.sub("musteri/2") +
                               ": bu klasör listede 4. satırda da var; kod kullanılmadı"));
  EXPECT_THAT(r.err,
              HasSubstr("satır 298: " + dir.sub("musteri/3") + ": bu klasör listede 5. satırda"));
  EXPECT_THAT(r.err, HasSubstr("satır 299: " + dir.sub("musteri/4") + ": kod boş"));
  EXPECT_THAT(r.err, HasSubstr("satır 300: " + dir.sub("yeni") + ": "));
  EXPECT_THAT(r.err, HasSubstr("satır 301: " + dir.sub("musteri/6") + ": "));
  EXPECT_THAT(r.err, HasSubstr("15 satır bağlanamadı\n"));

  // Only the good rows (and the one whose code the server refused) reached
  // the server; the codes of the others still work.
  EXPECT_EQ(server.requestsTo("POST", "/api/desktop/pair").size(), 286u);
  auto c = loadConfig(cfg);
  ASSERT_OK(c.err);
  EXPECT_EQ(c.value.folders().size(), 285u);
  for (const std::string& code : unspent) {
    auto again = testing::runProcess({KAVRA_BINARY, "connect", "--config", dir.sub("cfg2/d.json"),
                                      "--server", server.url(), "--code", code, "--folder",
                                      dir.sub("musteri/7")});
    EXPECT_EQ(again.status, 0) << again.err;
  }

  // --from stands alone.
  auto both = testing::runProcess(
      {KAVRA_BINARY, "connect", "--config", cfg, "--from", dir.sub("liste.csv"), "--code", "X"});
  EXPECT_EQ(both.status, 2);
}

// The rows naming a connected folder under another path (a link to it), a
// folder inside it, or the folder of our own files are refused before any
// code is sent, each naming the other folder; the rest connect.
TEST(ConnectFrom, FoldersOverlappingAConnectedOneAreRefusedBeforeTheirCodeIsSent) {
  testing::DevServerFixture server;
  TempDir dir;
  const std::string cfg = dir.sub("cfg/desktop.json");
  testing::writeFile(dir.sub("Muhasebe/Banka/a.csv"), "x");
  testing::writeFile(dir.sub("Bordro/b.csv"), "x");
  auto first =
      testing::runProcess({KAVRA_BINARY, "connect", "--config", cfg, "--server", server.url(),
                           "--code", server.issueCode(), "--folder", dir.sub("Muhasebe")});
  ASSERT_EQ(first.status, 0) << first.err;
  std::filesystem::create_directory_symlink(dir.sub("Muhasebe"), dir.sub("kisayol"));
  const std::string list = dir.sub("kisayol") + "," + server.issueCode() + "\n" +
                           dir.sub("Muhasebe/Banka") + "," + server.issueCode() + "\n" +
                           dir.sub("cfg") + "," + server.issueCode() + "\n" + dir.sub("Bordro") +
                           "," + server.issueCode() + "\n";
  testing::writeFile(dir.sub("liste.csv"), list);
  auto r = testing::runProcess({KAVRA_BINARY, "connect", "--config", cfg, "--server", server.url(),
                                "--from", dir.sub("liste.csv")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err,
              HasSubstr("satır 1: " + dir.sub("kisayol") + ": bu klasör zaten bağlı: bağlı " +
                        dir.sub("Muhasebe") + " klasörüyle aynı klasör; kod kullanılmadı"));
  EXPECT_THAT(r.err, HasSubstr("satır 2: " + dir.sub("Muhasebe/Banka") + ": bu klasör bağlı " +
                               dir.sub("Muhasebe") + " klasörünün içinde"));
  EXPECT_THAT(r.err, HasSubstr("satır 3: " + dir.sub("cfg") + ": klasör bağlanamaz: " +
                               dir.sub("cfg") + " yapılandırma klasörünün kendisi"));
  EXPECT_THAT(r.out, HasSubstr("4 satırdan 1 klasör bağlandı, 3 satır bağlanamadı"));
  EXPECT_EQ(server.requestsTo("POST", "/api/desktop/pair").size(), 2u);
}

}  // namespace
}  // namespace kavra
