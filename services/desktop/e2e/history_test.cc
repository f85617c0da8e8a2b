// The real binary's delivery history against the development server: what
// reached the server and when, as lines, JSON and CSV, and after a crash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <sstream>

#include "testing/cli_fixture.h"
#include "testing/process.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProcessResult;

class HistoryCli : public testing::ConnectedCli {
 protected:
  HistoryCli() {
    testing::writeSettled(dir.sub("Muhasebe/Banka/Mart, 2025.pdf"), std::string(3000, 'b'));
    token = server.token(folderID);
    EXPECT_FALSE(token.empty());
  }

  std::string token;
};

TEST_F(HistoryCli, UploadsAreRecordedWithTheirMD5AndComparedWithTheDisk) {
  ASSERT_EQ(kavra({"once"}).status, 0);
  const std::string md5 = "f81a192636cbfef8a493fa499ff06292";  // of "hesap;borc\n100;5\n"
  ProcessResult h = kavra({"history", "--compare"});
  ASSERT_EQ(h.status, 0) << h.err;
  EXPECT_THAT(h.out, HasSubstr(dir.sub("Muhasebe") + "\n  Kayıtlar "));
  EXPECT_THAT(h.out, HasSubstr("  mizan.csv · 17 bayt · md5 " + md5 + " · diskteki sürümle aynı"));
  EXPECT_THAT(h.out, HasSubstr("Banka/Mart, 2025.pdf · 3000 bayt"));

  // Changed on disk since: the history tells it is not the version sent.
  testing::writeSettled(dir.sub("Muhasebe/mizan.csv"), "hesap;borc\n100;6\n");
  h = kavra({"history", "--compare", "--path", "*.csv"});
  EXPECT_THAT(h.out, HasSubstr("mizan.csv · 17 bayt · md5 " + md5 + " · diskteki sürüm farklı"));
  EXPECT_THAT(h.out, Not(HasSubstr("Mart")));

  // CSV as Python's csv module reads it, quoting a path with a comma.
  ProcessResult csv = kavra({"history", "--csv", "--compare"});
  ASSERT_EQ(csv.status, 0);
  testing::writeFile(dir.sub("h.csv"), csv.out);
  ProcessResult py = testing::runProcess(
      {"/usr/bin/python3", "-c",
       "import csv,sys\n"
       "rows=list(csv.DictReader(open(sys.argv[1],newline='')))\n"
       "print(len(rows)); print(sorted((r['path'],r['size'],r['chunks'],r['on_disk']) for r in "
       "rows))",
       dir.sub("h.csv")});
  ASSERT_EQ(py.status, 0) << py.err;
  EXPECT_EQ(py.out,
            "2\n[('Banka/Mart, 2025.pdf', '3000', '1', 'same'), ('mizan.csv', '17', '1', "
            "'changed')]\n");

  // The passes: the one that sent; no token anywhere in our history.
  ProcessResult passes = kavra({"history", "--passes"});
  EXPECT_THAT(passes.out, HasSubstr("2 istendi, 2 gönderildi, 0 gönderilemedi"));
  ProcessResult json = kavra({"history", "--json", "--since", "2000-01-01"});
  EXPECT_THAT(json.out, HasSubstr("\"path\":\"mizan.csv\",\"size\":17"));
  EXPECT_THAT(json.out + csv.out + h.out, Not(HasSubstr(token)));
  EXPECT_EQ(kavra({"history", "--since", "dün"}).status, 1);

  // Removing the folder removes its history.
  ASSERT_EQ(kavra({"remove", "--folder", dir.sub("Muhasebe")}).status, 0);
  for (const std::string& name : testing::namesIn(dir.sub("cfg"))) {
    EXPECT_THAT(name, Not(HasSubstr("history")));
  }
}

// A process killed in the middle of a pass leaves whole records only: every
// upload recorded is one the server holds, with its MD5.
TEST_F(HistoryCli, AKillMidPassLeavesNoTornRecord) {
  for (int i = 0; i < 30; ++i) {
    testing::writeSettled(dir.sub("Muhasebe/fatura-" + std::to_string(i) + ".xml"),
                          std::string(2000 + i, 'x'));
  }
  server.delayUploads(40ms);
  testing::Child run(argv({"once"}), opts());
  ASSERT_TRUE(testing::waitFor(
      [&] { return server.requestsTo("PUT", "/api/desktop/files").size() > 8; }, 20s));
  run.signal(SIGKILL);
  run.wait();
  ProcessResult json = kavra({"history", "--csv"});
  ASSERT_EQ(json.status, 0);
  testing::writeFile(dir.sub("h.csv"), json.out);
  ProcessResult py = testing::runProcess(
      {"/usr/bin/python3", "-c",
       "import csv,sys\n"
       "for r in csv.DictReader(open(sys.argv[1],newline='')): print(r['path'], r['md5'])",
       dir.sub("h.csv")});
  ASSERT_EQ(py.status, 0) << py.err;
  std::map<std::string, std::string> held;
  for (const auto& f : server.files(folderID)) held[f.path] = f.md5;
  size_t recorded = 0;
  std::istringstream lines(py.out);
  std::string path, md5;
  while (lines >> path >> md5) {
    ++recorded;
    ASSERT_TRUE(held.count(path)) << path;
    EXPECT_EQ(held[path], md5) << path;
  }
  EXPECT_GT(recorded, 0u);
}

}  // namespace
}  // namespace kavra
