// Two users of one machine with one shared folder in their configurations:
// while one process sends it, the other leaves it and says who holds it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "testing/devserver_fixture.h"
#include "testing/process.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

constexpr uid_t kOther = 65534;  // nobody

TEST(MachineLock, TwoUsersOnOneSharedFolderOneSendsTheOtherSaysWhoHoldsIt) {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root (to act as a second user) and setpriv";
  }
  testing::DevServerFixture server;
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  testing::writeSettled(dir.sub("Ortak/mizan.csv"), "hesap;borc\n100;5\n");
  ASSERT_EQ(::chmod(dir.sub("Ortak").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.sub("Ortak/mizan.csv").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(dir.sub("other").c_str(), 0700), 0);
  ASSERT_EQ(::chown(dir.sub("other").c_str(), kOther, kOther), 0);

  const std::string mine = dir.sub("root/desktop.json"), theirs = dir.sub("other/desktop.json");
  const std::vector<std::string> asOther = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups", KAVRA_BINARY};
  auto command = [&](bool other, std::vector<std::string> args) {
    std::vector<std::string> argv = other ? asOther : std::vector<std::string>{KAVRA_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  };
  const testing::ProcessOptions opts{
      {{"TZ", "UTC"}, {"HOME", dir.path()}}, {"XDG_CONFIG_HOME"}, dir.path()};
  for (bool other : {false, true}) {
    auto r = testing::runProcess(
        command(other, {"connect", "--config", other ? theirs : mine, "--server", server.url(),
                        "--code", server.issueCode(), "--folder", dir.sub("Ortak")}),
        opts);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The first upload is held until the other process has tried: the first
  // process holds the folder meanwhile.
  // The flags are shared with the hook, which may outlive a test that ends early.
  auto uploading = std::make_shared<std::atomic<bool>>(false);
  auto release = std::make_shared<std::atomic<bool>>(false);
  server.setHook([uploading, release](const DevRequest& r) -> std::optional<DevReply> {
    if (r.path == "/api/desktop/files" && !uploading->exchange(true)) {
      (void)testing::waitFor([&] { return release->load(); }, std::chrono::seconds(30));
    }
    return std::nullopt;
  });
  struct ReleaseAtEnd {
    std::shared_ptr<std::atomic<bool>> flag;
    ~ReleaseAtEnd() { *flag = true; }
  } releaseAtEnd{release};
  testing::Child first(command(false, {"once", "--config", mine}), opts);
  ASSERT_TRUE(testing::waitFor([&] { return uploading->load(); }, std::chrono::seconds(20)));
  auto second = testing::runProcess(command(true, {"once", "--config", theirs}), opts);
  *release = true;
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_THAT(second.err, HasSubstr("bu klasörü bu bilgisayarda başka bir işlem gönderiyor "
                                    "(kullanıcı root, işlem " +
                                    std::to_string(first.pid()) + ")"));
  auto done = first.wait();
  EXPECT_EQ(done.status, 0) << done.err;

  // Once it is free the other user's pass sends it as usual.
  auto later = testing::runProcess(command(true, {"once", "--config", theirs}), opts);
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_THAT(later.err, ::testing::Not(HasSubstr("başka bir işlem")));
}

}  // namespace
}  // namespace kavra
