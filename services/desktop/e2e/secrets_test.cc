// Secrets: a whole session (connecting, passes with uploads, failures, a
// revocation, the terminal and the page) never shows a folder's token in a
// log line, an error text, an overview record or the program's output, and
// keeps it only in owner-only files in an owner-only folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include "platform/autostart.h"
#include "sync/agent.h"
#include "sync/store/config_files.h"
#include "testing/devserver_fixture.h"
#include "testing/error_matchers.h"
#include "testing/fake_login_item.h"
#include "testing/process.h"
#include "testing/tempdir.h"
#include "window/app.h"
#include "window/dispatch.h"

namespace kavra {
namespace {

using testing::writeSettled;

using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;

using testing::modeOf;

TEST(Secrets, TokensAppearInNoOutputAndOnlyInOwnerOnlyFiles) {
  testing::DevServerFixture srv(testing::DevServerFixture::Options{4096, "not"});
  TempDir dir;
  writeSettled(dir.sub("books/mizan.csv"), std::string(10000, 'm'));
  writeSettled(dir.sub("books/Banka/ocak.pdf"), "pdf");
  writeSettled(dir.sub("other/a.txt"), "a");

  std::mutex mu;
  std::vector<std::string> seen;  // every text the user could see
  auto see = [&](const std::string& s) {
    std::scoped_lock l(mu);
    seen.push_back(s);
  };

  Agent agent;
  agent.ConfigPath = dir.sub("cfg/desktop.json");
  agent.Refresh = Duration(0);
  agent.HTTP = newCurlClient();
  agent.Logf = see;
  std::optional<App> app;
  app.emplace(agent);
  app->autostart = std::make_unique<testing::FakeLoginItem>();
  app->executable = [] { return Expected<std::string>{"/opt/kavra/kavra-desktop", {}}; };
  ResultFunc hook = agent.OnResult;
  agent.OnResult = [&](const Folder& f, const Result& r, const Error& e) {
    if (e) see(e.text());
    hook(f, r, e);
  };
  auto page = [&](std::string_view method, std::string_view params) {
    auto r = dispatch(*app, method, params);
    see(r.err ? r.err.text() : r.value);
  };
  auto terminal = [&](std::vector<std::string> args) {
    args.insert(args.begin(), KAVRA_BINARY);
    auto r = testing::runProcess(args);
    see(r.out);
    see(r.err);
    return r;
  };

  // Connecting: from the page, and from the terminal; a code that is refused.
  page("SetServer", "[\"" + srv.url() + "\"]");
  page("Connect", "[\"" + dir.sub("books") + "\",\"" + srv.issueCode() + "\"]");
  page("Connect", "[\"" + dir.sub("books") + "\",\"YANLIS-KOD\"]");
  auto r = terminal({"connect", "--config", agent.ConfigPath, "--server", srv.url(), "--code",
                     srv.issueCode(), "--folder", dir.sub("other")});
  ASSERT_EQ(r.status, 0) << r.err;
  Config c = loadConfig(agent.ConfigPath).value;
  ASSERT_EQ(c.folders().size(), 2u);
  std::vector<std::string> tokens;
  for (auto& f : c.folders()) tokens.push_back(f.Token);

  // Passes with uploads, then with failures: a refused upload, a refused manifest.
  ASSERT_OK(agent.Once());
  std::atomic<int> mode{1};
  srv.setHook([&](const DevRequest& req) -> std::optional<DevReply> {
    if (mode == 1 && req.path == "/api/desktop/files") {
      return DevReply{500, R"({"message":"disk dolu"})"};
    }
    if (mode == 2 && req.path == "/api/desktop/manifest") return DevReply{503, "<html></html>"};
    return std::nullopt;
  });
  writeSettled(dir.sub("books/yeni.txt"), "yeni");
  ASSERT_OK(agent.Once());
  mode = 2;
  ASSERT_OK(agent.Once());
  page("Overview", "[]");
  terminal({"once", "--config", agent.ConfigPath});
  terminal({"status", "--config", agent.ConfigPath});

  // The server forgets one link: the pass marks it, the page and terminal show it.
  mode = 0;
  ASSERT_EQ(srv.revoke(tokens[0]), 1);
  ASSERT_OK(agent.Once());
  page("Overview", "[]");
  page("Reconnect", "[\"" + c.folders()[0].ID + "\"]");
  terminal({"once", "--config", agent.ConfigPath});
  terminal({"status", "--config", agent.ConfigPath});
  ASSERT_TRUE(loadConfig(agent.ConfigPath).value.folders()[0].Revoked);
  app.reset();

  std::scoped_lock l(mu);
  EXPECT_THAT(seen, ::testing::Contains(HasSubstr("disk dolu")));
  EXPECT_THAT(seen, ::testing::Contains(HasSubstr("Kavra 503 döndü")));
  EXPECT_THAT(seen, ::testing::Contains(HasSubstr("bağlantı panelden kaldırılmış")));
  for (const std::string& token : tokens) {
    ASSERT_GE(token.size(), 8u);
    for (const std::string& s : seen) EXPECT_THAT(s, Not(HasSubstr(token)));
    // On the wire the token goes only in the Authorization header.
    for (auto& req : srv.requests()) {
      EXPECT_THAT(req.body, Not(HasSubstr(token)));
      for (auto& [k, v] : req.query) EXPECT_THAT(v, Not(HasSubstr(token)));
    }
  }

  EXPECT_EQ(modeOf(dir.sub("cfg")), 0700);
  EXPECT_EQ(modeOf(agent.ConfigPath), 0600);
  int states = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.sub("cfg"))) {
    SCOPED_TRACE(e.path().string());
    EXPECT_EQ(modeOf(e.path().string()), 0600);
    states += e.path().filename().string().starts_with("state-");
  }
  EXPECT_EQ(states, 2);
}

}  // namespace
}  // namespace kavra
