// Two processes on one configuration: `run` making passes without a pause
// while another process connects and removes folders again and again. No
// file is ever half-written, and at the end the configuration holds every
// folder that was not removed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>

#include "sync/store/config_files.h"
#include "testing/devserver_fixture.h"
#include "testing/error_matchers.h"
#include "testing/process.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using testing::writeSettled;

using testing::readFile;
using testing::TempDir;

TEST(Concurrency, RunAndConnectRemoveInAnotherProcessKeepEveryFolder) {
  testing::DevServerFixture srv;
  TempDir dir;
  const std::string cfg = dir.sub("cfg/desktop.json");
  auto connect = [&](const std::string& folder) {
    return testing::runProcess({KAVRA_BINARY, "connect", "--config", cfg, "--server", srv.url(),
                                "--code", srv.issueCode(), "--folder", folder});
  };
  for (int i = 0; i < 6; ++i) {
    writeSettled(dir.sub("f" + std::to_string(i) + "/a.txt"), std::string(5000 + i, 'a'));
    writeSettled(dir.sub("f" + std::to_string(i) + "/b/c.txt"), "c");
  }
  ASSERT_EQ(connect(dir.sub("f0")).status, 0);

  testing::Child run({KAVRA_BINARY, "run", "--config", cfg, "--interval", "0s"});
  std::set<std::string> expected = {dir.sub("f0")};
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::string f = dir.sub("f" + std::to_string(1 + round % 5));
    if (expected.count(f)) {
      auto r = testing::runProcess({KAVRA_BINARY, "remove", "--config", cfg, "--folder", f});
      ASSERT_EQ(r.status, 0) << r.err;
      expected.erase(f);
    } else {
      auto r = connect(f);
      ASSERT_EQ(r.status, 0) << r.err;
      expected.insert(f);
    }
    // Whatever the other process is doing, the file reads whole, with the
    // folders this process left in it.
    auto c = loadConfig(cfg);
    ASSERT_OK(c.err);
    std::set<std::string> paths;
    for (auto& folder : c.value.folders()) paths.insert(folder.Path);
    EXPECT_EQ(paths, expected);
  }
  run.signal(SIGTERM);
  auto r = run.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, ::testing::Not(::testing::ContainsRegex(", [1-9][0-9]* gönderilemedi")))
      << "no upload should fail";

  auto c = loadConfig(cfg);
  ASSERT_OK(c.err);
  EXPECT_EQ(readFile(cfg), encodeConfig(c.value));
  std::set<std::string> paths, ids;
  for (auto& folder : c.value.folders()) {
    paths.insert(folder.Path);
    ids.insert(folder.ID);
    EXPECT_FALSE(folder.Revoked);
  }
  EXPECT_EQ(paths, expected);
  int orphans = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.sub("cfg"))) {
    std::string name = e.path().filename().string();
    if (!name.starts_with("state-")) continue;
    SCOPED_TRACE(name);
    EXPECT_EQ(readFile(e.path().string()), encodeState(loadState(e.path().string())));
    std::string id = name.substr(6, 36);
    if (!ids.count(id)) ++orphans;
  }
  std::printf("[ figures ] state files of removed folders left by a pass under way: %d\n", orphans);
}

}  // namespace
}  // namespace kavra
