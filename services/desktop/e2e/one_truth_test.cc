// One truth in every view: a pass that the real binary runs in one process
// shows in `status --json` of another and in the window's view of a third
// (the App in this test process), with the pause, the upload cap, the last
// error and the files the list's limit leaves out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "base/jsonio.h"
#include "base/jsonread.h"
#include "testing/cli_fixture.h"
#include "testing/error_matchers.h"
#include "testing/process.h"
#include "window/app.h"

namespace kavra {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProcessResult;
using testing::waitFor;
using testing::writeSettled;

class OneTruth : public testing::ConnectedCli {
 protected:
  OneTruth() {
    agent.ConfigPath = configPath();
    agent.Refresh = std::chrono::seconds(600);
  }
  // `status --json` of another process, parsed; its first folder in `folder`.
  simdjson::dom::element statusJson(simdjson::dom::parser& parser) {
    ProcessResult j = kavra({"status", "--json"});
    EXPECT_EQ(j.status, 0) << j.err;
    text = j.out;
    auto doc = parseJson(parser, text);
    EXPECT_OK(doc.err) << text;
    return doc.value;
  }

  Agent agent;  // the window's, never running a pass here
  std::string text;
};

TEST_F(OneTruth, AnotherProcesssPassPauseAndCapShowInStatusAndInTheWindow) {
  writeSettled(dir.sub("Muhasebe/Banka/Ocak 2025.pdf"), std::string(90'000, 'p'));
  ASSERT_EQ(kavra({"limit", "--upload", "2MB/s"}).status, 0);
  server.setChunkBytes(1000);
  server.delayUploads(150ms);  // the 90,000-byte file takes about 14 s, room for a slow machine

  App app(agent);
  std::atomic<int> progressed{0}, changed{0};
  app.setChanged([&] { ++changed; });
  app.setProgressed([&] { ++progressed; });

  testing::Child once(argv({"once"}), opts());
  // The window sees the other process's upload, with the file being sent.
  ASSERT_TRUE(
      waitFor([&] { return app.Progress().find("Ocak 2025.pdf") != std::string::npos; }, 10s))
      << app.Progress();
  EXPECT_TRUE(waitFor([&] { return app.passElsewhere() && progressed > 0; }, 10s));
  {
    simdjson::dom::parser parser;
    auto doc = statusJson(parser);
    auto f = doc["folders"].at(0);
    EXPECT_FALSE(f["progress"].is_null()) << text;
    EXPECT_EQ(std::string_view(f["current_file"]), "Banka/Ocak 2025.pdf") << text;
    EXPECT_EQ(bool(doc["paused"]), false);
    EXPECT_TRUE(doc["paused_until"].is_null());
    EXPECT_EQ(int64_t(doc["upload_limit"]), 2'000'000);
  }
  ProcessResult done = once.wait();
  ASSERT_EQ(done.status, 0) << done.err;
  // Over: the window lets go of it and reads the files again.
  const int changedBefore = changed;
  EXPECT_TRUE(waitFor([&] { return app.Progress() == "null" && !app.passElsewhere(); }, 10s));
  EXPECT_TRUE(waitFor([&] { return changed > changedBefore; }, 10s));
  auto o = app.Overview();
  ASSERT_OK(o.err);
  EXPECT_EQ(o.value.Folders.at(0).Files, 2);
  EXPECT_NE(o.value.Folders.at(0).LastRun, "");

  // A pause given elsewhere reaches the window's page and tray through the
  // change notification, and status says until when.
  const int beforePause = changed;
  ASSERT_EQ(kavra({"pause", "--for", "1h"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return changed > beforePause; }, 10s));
  EXPECT_THAT(app.Settings(), HasSubstr("\"paused\":true"));
  simdjson::dom::parser parser;
  auto doc = statusJson(parser);
  EXPECT_EQ(bool(doc["paused"]), true);
  EXPECT_FALSE(doc["paused_until"].is_null()) << text;
  EXPECT_TRUE(doc["folders"].at(0)["progress"].is_null());
  EXPECT_EQ(std::string_view(doc["folders"].at(0)["current_file"]), "");
  app.finish();
}

// The last pass's error, whichever process ran it: a sentence on the card and
// in `status --json`, the whole text in the details; the pipe output of
// plain status stays as it was.
TEST_F(OneTruth, TheLastErrorOfAnotherProcesssPassIsOnTheCardAsASentence) {
  writeSettled(dir.sub("Muhasebe/fatura.xml"), "<fatura/>");
  server.setHook([](const DevRequest& r) -> std::optional<DevReply> {
    if (r.path != "/api/desktop/manifest") return std::nullopt;
    return DevReply{200, "{\"wanted\": 5}"};  // not the reply's shape
  });
  ProcessResult once = kavra({"once"});
  ASSERT_EQ(once.status, 0) << once.err;
  EXPECT_THAT(once.err, HasSubstr("Kavra'nın cevabı okunamadı: "));

  App app(agent);
  auto o = app.Overview();
  ASSERT_OK(o.err);
  EXPECT_EQ(o.value.Folders.at(0).Error, "");  // no pass of this process failed
  EXPECT_EQ(o.value.Folders.at(0).ErrorText, "Kavra'nın cevabı okunamadı");

  simdjson::dom::parser parser;
  auto f = statusJson(parser)["folders"].at(0);
  EXPECT_EQ(std::string_view(f["last_error_text"]), "Kavra'nın cevabı okunamadı");
  EXPECT_THAT(std::string(std::string_view(f["last_error"])),
              HasSubstr("Kavra'nın cevabı okunamadı: "));
  ProcessResult d = kavra({"status", "--details"});
  EXPECT_THAT(d.out, HasSubstr("  Son hata: Kavra'nın cevabı okunamadı: "));
  ProcessResult s = kavra({"status"});
  EXPECT_THAT(s.out, Not(HasSubstr("Son hata")));
}

// A folder over the list's limit: the log of a `run` says so once, however
// many passes it makes; status and the card count what is left out.
TEST_F(OneTruth, FilesOverTheListsLimitAreToldOnceAndCountedEverywhere) {
  for (int i = 0; i < 5002; ++i) {
    writeSettled(dir.sub("Muhasebe/arsiv/" + std::to_string(i) + ".txt"), "x");
  }
  testing::Child run(argv({"run", "--interval", "100ms"}), opts());
  // Three passes: the first sends the list, the next ones find it unchanged.
  simdjson::dom::parser parser;
  ASSERT_TRUE(waitFor(
      [&] {
        std::string history = loadFolderFile(configPath(), kStateFile, folderID);
        return history.find("\"last_run\"") != std::string::npos;
      },
      60s));
  std::this_thread::sleep_for(1500ms);
  run.signal(SIGTERM);
  ProcessResult r = run.wait();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string said = "3 dosya gönderilmiyor: klasörde 5.000'den çok dosya var";
  size_t told = 0;
  for (size_t at = r.err.find(said); at != std::string::npos; at = r.err.find(said, at + 1)) {
    ++told;
  }
  EXPECT_EQ(told, 1u) << r.err;

  auto f = statusJson(parser)["folders"].at(0);
  EXPECT_EQ(int64_t(f["over_limit"]), 3) << text;
  App app(agent);
  auto o = app.Overview();
  ASSERT_OK(o.err);
  EXPECT_EQ(o.value.Folders.at(0).OverLimit, 3);
  EXPECT_THAT(o.value.Folders.at(0).OverLimitText, HasSubstr(said));
}

}  // namespace
}  // namespace kavra
