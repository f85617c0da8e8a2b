// The real binary's delivery history against the development server: what
// reached the server and when, as lines, JSON and CSV, and after a crash.
#include "sync/store/history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/jsonread.h"
#include "testing/cli_fixture.h"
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

// Names that a spreadsheet would take for formulas stay text in the CSV
// (a single quote before them), while numbers we write, negative ones too,
// stay numbers. On a terminal the history writes bidirectional and C1
// controls out, as every terminal text; on pipes the lines and the JSON are
// as they always were.
TEST_F(HistoryCli, FormulasStayTextInCsvAndControlsAreWrittenOutOnATerminal) {
  const std::vector<std::string> formulas = {"=1+2.csv", "+90 212.csv", "-5.csv", "@SUM(A1).csv"};
  for (const std::string& name : formulas) testing::writeSettled(dir.sub("Muhasebe/" + name), "f");
  const std::string bidi = "rapor\u202efdp.exe", c1 = "not\u009b1m.txt";
  testing::writeSettled(dir.sub("Muhasebe/" + bidi), "b");
  testing::writeSettled(dir.sub("Muhasebe/" + c1), "c");
  ASSERT_EQ(kavra({"once"}).status, 0);
  // A record of a negative size (edited by hand): a number, not a formula.
  const std::string file = folderFilePath(configPath(), kHistoryFile, folderID);
  testing::writeFile(file,
                     testing::readFile(file) +
                         "{\"kind\":\"upload\",\"finished\":\"2025-03-01T09:00:00Z\","
                         "\"path\":\"eksi.csv\",\"size\":-5,\"mod_time\":\"x\","
                         "\"md5\":\"-x\",\"server\":\"s\",\"duration_ms\":-1,\"chunks\":1}\n");

  ProcessResult csv = kavra({"history", "--csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  testing::writeFile(dir.sub("h.csv"), csv.out);
  ProcessResult py =
      testing::runProcess({"/usr/bin/python3", "-c",
                           "import csv,sys\n"
                           "for r in csv.DictReader(open(sys.argv[1],newline='')):\n"
                           "  print('|'.join((r['path'],r['size'],r['md5'],r['duration_ms'])))",
                           dir.sub("h.csv")});
  ASSERT_EQ(py.status, 0) << py.err;
  for (const std::string& name : formulas) EXPECT_THAT(py.out, HasSubstr("'" + name + "|1|"));
  EXPECT_THAT(py.out, HasSubstr("eksi.csv|-5|'-x|-1\n"));
  EXPECT_THAT(csv.out, HasSubstr("," + bidi + ","));  // a pipe gets the name as it is

  ProcessResult piped = kavra({"history"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_THAT(piped.out, HasSubstr("  " + bidi + " · 1 bayt"));
  EXPECT_THAT(piped.out, HasSubstr("  not\\u009b1m.txt · 1 bayt"));  // as it always was
  ProcessResult pipedJson = kavra({"history", "--json"});
  EXPECT_THAT(pipedJson.out, HasSubstr("\"path\":\"" + bidi + "\""));

  ProcessResult t = testing::runOnTerminal(argv({"history"}), opts());
  EXPECT_EQ(t.status, 0) << t.out;
  EXPECT_THAT(t.out, HasSubstr("  rapor\\u202efdp.exe · 1 bayt"));
  EXPECT_THAT(t.out, HasSubstr("  not\\u009b1m.txt · 1 bayt"));
  ProcessResult json = testing::runOnTerminal(argv({"history", "--json"}), opts());
  EXPECT_EQ(json.status, 0) << json.out;
  for (const std::string& out : {t.out, json.out}) {
    for (const char* raw : {"\u202e", "\u009b"}) EXPECT_THAT(out, Not(HasSubstr(raw)));
  }
  // The JSON on a terminal reads back to the same values.
  std::string text = json.out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  simdjson::dom::parser parser;
  auto doc = parseJson(parser, text);
  ASSERT_OK(doc.err) << text;
  std::vector<std::string> paths;
  for (simdjson::dom::element u : doc.value["folders"].at(0)["uploads"].get_array()) {
    paths.emplace_back(std::string_view(u["path"]));
  }
  EXPECT_THAT(paths, ::testing::IsSupersetOf({bidi, c1}));
}

}  // namespace
}  // namespace kavra
