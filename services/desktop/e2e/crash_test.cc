// Sudden death: the real program is killed with SIGKILL at random moments of
// its passes and connections. After every kill the configuration and every
// state file are whole files the program wrote, and the next pass completes;
// at the end the server holds every file as it is on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "sync/store/config_files.h"
#include "testing/devserver_fixture.h"
#include "testing/error_matchers.h"
#include "testing/process.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using testing::writeSettled;

using ::testing::MatchesRegex;
using testing::readFile;
using testing::TempDir;

constexpr int kKills = 40;

// Every configuration and state file in `dir` is exactly what the program
// writes for its content: a whole file, never a cut one.
void expectWholeFiles(const std::string& dir, const std::string& configPath) {
  auto cfg = loadConfig(configPath);
  ASSERT_OK(cfg.err);
  if (std::filesystem::exists(configPath)) {
    EXPECT_EQ(readFile(configPath), encodeConfig(cfg.value));
  }
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (!name.starts_with("state-") || !name.ends_with(".json")) continue;
    SCOPED_TRACE(name);
    std::string text = readFile(e.path().string());
    EXPECT_EQ(text, encodeState(loadState(e.path().string())));
    EXPECT_FALSE(text.empty());
  }
}

int temporaries(const std::string& dir) {
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().find(".tmp") != std::string::npos) ++n;
  }
  return n;
}

TEST(Crash, KilledAtRandomMomentsLosesNothing) {
  testing::DevServerFixture srv(testing::DevServerFixture::Options{65536, "not"});
  TempDir dir;
  const std::string cfgDir = dir.sub("cfg");
  const std::string cfg = cfgDir + "/desktop.json";
  const std::vector<std::string> names = {"Muhasebe", "Banka", "Faturalar"};
  std::mt19937 rng(20250101);
  auto bytes = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
  };
  for (auto& n : names) {
    for (int i = 0; i < 12; ++i)
      writeSettled(dir.sub(n + "/k" + std::to_string(i) + ".txt"), bytes(900));
    writeSettled(dir.sub(n + "/buyuk.bin"), bytes(1 << 20));
    auto r = testing::runProcess({KAVRA_BINARY, "connect", "--config", cfg, "--server", srv.url(),
                                  "--code", srv.issueCode(), "--folder", dir.sub(n)});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  int killed = 0, connectKills = 0;
  for (int i = 0; i < kKills; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    // Work for the passes: a changed small file every time, a new big one now and then.
    const std::string& n = names[rng() % names.size()];
    writeSettled(dir.sub(n + "/k" + std::to_string(rng() % 12) + ".txt"), bytes(900 + rng() % 200));
    if (i % 5 == 0) writeSettled(dir.sub(n + "/buyuk.bin"), bytes(1 << 20));

    std::vector<std::string> argv = {KAVRA_BINARY, "run", "--config", cfg, "--interval", "0s"};
    int maxDelayMs = 150;
    if (i % 4 == 3) {  // a connection of a folder again, killed on its way
      argv = {KAVRA_BINARY, "connect", "--config",      cfg,        "--server",
              srv.url(),    "--code",  srv.issueCode(), "--folder", dir.sub(n)};
      maxDelayMs = 30;
      ++connectKills;
    }
    testing::Child child(argv);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (maxDelayMs * 1000)));
    child.signal(SIGKILL);
    auto r = child.wait();
    if (r.status == 128 + SIGKILL) ++killed;
    ASSERT_NO_FATAL_FAILURE(expectWholeFiles(cfgDir, cfg));

    // The next pass completes: every folder is synced without an error.
    r = testing::runProcess({KAVRA_BINARY, "once", "--config", cfg});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_THAT(line, MatchesRegex("^[0-9/]+ [0-9:]+ [A-Za-z]+: [0-9]+ dosya istendi, [0-9]+ "
                                     "gönderildi, 0 gönderilemedi$"));
    }
    ASSERT_NO_FATAL_FAILURE(expectWholeFiles(cfgDir, cfg));
  }

  // Nothing lost: after a last pass the server holds every file as it is.
  auto r = testing::runProcess({KAVRA_BINARY, "once", "--config", cfg});
  ASSERT_EQ(r.status, 0) << r.err;
  Config c = loadConfig(cfg).value;
  ASSERT_EQ(c.folders().size(), names.size());
  for (const Folder& f : c.folders()) {
    EXPECT_FALSE(f.Revoked);
    for (auto& e : std::filesystem::directory_iterator(f.Path)) {
      SCOPED_TRACE(e.path().string());
      EXPECT_EQ(srv.stored(f.ID, e.path().filename().string()), readFile(e.path().string()));
    }
  }
  // At least most of the kills hit a live process (a pass is rarely over so soon).
  EXPECT_GE(killed, kKills / 2);
  std::printf(
      "[ figures ] %d kills (%d of them during a connection), %d hit a live process, "
      "%d temporary files left behind\n",
      kKills, connectKills, killed, temporaries(cfgDir));
}

}  // namespace
}  // namespace kavra
