// Two users of one machine with one shared folder in their configurations:
// while one process sends it, the other leaves it and says who holds it, in
// its log, its `status` and its `status --json`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/jsonread.h"
#include "testing/devserver_fixture.h"
#include "testing/process.h"
#include "testing/pty.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;

constexpr uid_t kOther = 65534;  // nobody

// The folder "Ortak", connected by root (`mine`) and by nobody (`theirs`),
// each with a configuration of its own.
class MachineLock : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
      GTEST_SKIP() << "needs root (to act as a second user) and setpriv";
    }
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    testing::writeSettled(dir.sub("Ortak/mizan.csv"), "hesap;borc\n100;5\n");
    ASSERT_EQ(::chmod(dir.sub("Ortak").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.sub("Ortak/mizan.csv").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir(dir.sub("other").c_str(), 0700), 0);
    ASSERT_EQ(::chown(dir.sub("other").c_str(), kOther, kOther), 0);
    for (bool other : {false, true}) {
      auto r = testing::runProcess(
          command(other, {"connect", "--config", other ? theirs : mine, "--server", server.url(),
                          "--code", server.issueCode(), "--folder", dir.sub("Ortak")}),
          opts);
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  void TearDown() override { release = true; }

  std::vector<std::string> command(bool other, std::vector<std::string> args) const {
    std::vector<std::string> argv =
        other ? std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                         "--clear-groups", KAVRA_BINARY}
              : std::vector<std::string>{KAVRA_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // Starts root's `once`, whose first upload waits for `release`: until then
  // root's process holds the folder.
  std::unique_ptr<testing::Child> holdAsRoot() {
    server.setHook([this](const DevRequest& r) -> std::optional<DevReply> {
      if (r.path == "/api/desktop/files" && !uploading.exchange(true)) {
        testing::waitFor([this] { return release.load(); }, std::chrono::seconds(60));
      }
      return std::nullopt;
    });
    auto child = std::make_unique<testing::Child>(command(false, {"once", "--config", mine}), opts);
    EXPECT_TRUE(testing::waitFor([&] { return uploading.load(); }, std::chrono::seconds(20)));
    return child;
  }

  // Before the server, whose hook reads them until it stops.
  std::atomic<bool> uploading{false}, release{false};
  testing::DevServerFixture server;
  TempDir dir;
  const std::string mine = dir.sub("root/desktop.json"), theirs = dir.sub("other/desktop.json");
  const testing::ProcessOptions opts{
      {{"TZ", "UTC"}, {"HOME", dir.path()}}, {"XDG_CONFIG_HOME"}, dir.path()};
};

TEST_F(MachineLock, TwoUsersOnOneSharedFolderOneSendsTheOtherSaysWhoHoldsIt) {
  auto first = holdAsRoot();
  auto second = testing::runProcess(command(true, {"once", "--config", theirs}), opts);
  release = true;
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_THAT(second.err, HasSubstr("Ortak: bu klasörü bu bilgisayarda başka bir işlem gönderiyor "
                                    "(kullanıcı root, işlem " +
                                    std::to_string(first->pid()) +
                                    ", program kavra-desktop); o bırakana kadar eşitleme turları "
                                    "bu klasörü atlıyor"));
  release = true;
  auto done = first->wait();
  EXPECT_EQ(done.status, 0) << done.err;

  // Once it is free the other user's pass sends it as usual.
  auto later = testing::runProcess(command(true, {"once", "--config", theirs}), opts);
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_THAT(later.err, Not(HasSubstr("başka bir işlem")));
}

// The held folder is a state of its own in `status` on a terminal and in
// `status --json` (piped, `status` keeps its lines as they were); the holder's own `status` shows
// its pass as usual, and once the folder is free nothing of it is left.
TEST_F(MachineLock, StatusNamesWhoHoldsTheFolder) {
  auto first = holdAsRoot();
  const std::string who =
      "(kullanıcı root, işlem " + std::to_string(first->pid()) + ", program kavra-desktop)";

  auto piped = testing::runProcess(command(true, {"status", "--config", theirs}), opts);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_THAT(piped.out, HasSubstr("\n  Henüz eşitlenmedi.\n"));
  EXPECT_THAT(piped.out, Not(HasSubstr("Eşitlenmiyor")));

  testing::PtyChild terminal(command(true, {"status", "--config", theirs}), opts);
  EXPECT_EQ(terminal.finish(), 0);
  EXPECT_THAT(terminal.out(), HasSubstr("Eşitlenmiyor: bu klasörü bu bilgisayarda başka bir işlem "
                                        "gönderiyor " +
                                        who));

  auto json = testing::runProcess(command(true, {"status", "--json", "--config", theirs}), opts);
  EXPECT_EQ(json.status, 0) << json.err;
  simdjson::dom::parser parser;
  auto doc = parseJson(parser, json.out);
  ASSERT_FALSE(doc.err) << json.out;
  simdjson::dom::element held;
  ASSERT_EQ(doc.value["folders"].at(0)["held_by"].get(held), simdjson::SUCCESS) << json.out;
  int64_t pid = 0;
  std::string_view user, program, text;
  ASSERT_EQ(held["pid"].get(pid), simdjson::SUCCESS) << json.out;
  EXPECT_EQ(pid, first->pid());
  ASSERT_EQ(held["user"].get(user), simdjson::SUCCESS);
  EXPECT_EQ(user, "root");
  ASSERT_EQ(held["program"].get(program), simdjson::SUCCESS);
  EXPECT_EQ(program, "kavra-desktop");
  ASSERT_EQ(held["text"].get(text), simdjson::SUCCESS);
  EXPECT_THAT(std::string(text), HasSubstr(who));

  // Root's own pass holds it: that is no other process.
  auto own = testing::runProcess(command(false, {"status", "--json", "--config", mine}), opts);
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_THAT(own.out, HasSubstr("\"held_by\":null")) << own.out;

  release = true;
  auto done = first->wait();
  EXPECT_EQ(done.status, 0) << done.err;
  auto after = testing::runProcess(command(true, {"status", "--config", theirs}), opts);
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_THAT(after.out, Not(HasSubstr("Eşitlenmiyor")));
  after = testing::runProcess(command(true, {"status", "--json", "--config", theirs}), opts);
  EXPECT_THAT(after.out, HasSubstr("\"held_by\":null")) << after.out;
}

}  // namespace
}  // namespace kavra
