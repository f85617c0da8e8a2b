// The real binary and the controls that act on the upload under way: a
// pause given by another process cuts it within two seconds and the file
// goes on from the server's offset after resuming; a new cap, higher or
// lower, takes hold within two seconds; a second SIGTERM ends `run` within
// two seconds. Bytes are counted as the development server receives them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "sync/store/config_files.h"
#include "testing/cli_fixture.h"
#include "testing/devserver_fixture.h"
#include "testing/error_matchers.h"
#include "testing/process.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::DevServerFixture;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProcessResult;
using testing::TempDir;
using testing::waitFor;

// Every upload chunk the server received whole: when, how long, where.
class Arrivals {
 public:
  struct Chunk {
    Clock::time_point at;
    int64_t bytes;
    int64_t offset;
    std::string path;
  };
  // Records each upload request as its body has arrived; then waits
  // `delay`, or until release(), before the server handles it.
  void watch(DevServerFixture& server, std::chrono::milliseconds delay = 0ms) {
    server.setHook(
        [this, delay, released = released_](const DevRequest& r) -> std::optional<DevReply> {
          if (r.path != "/api/desktop/files") return std::nullopt;
          {
            std::scoped_lock lock(mu_);
            chunks_.push_back({Clock::now(), static_cast<int64_t>(r.bodySize),
                               std::stoll(r.param("offset")), r.param("path")});
          }
          if (delay > 0ms) (void)waitFor([&] { return released->load(); }, delay);
          return std::nullopt;
        });
  }
  // Lets the held requests go; the test has seen what it waited for.
  void release() { *released_ = true; }
  ~Arrivals() { release(); }
  std::vector<Chunk> chunks() const {
    std::scoped_lock lock(mu_);
    return chunks_;
  }
  std::vector<Chunk> chunksOf(const std::string& path) const {
    std::vector<Chunk> out;
    for (const Chunk& c : chunks()) {
      if (c.path == path) out.push_back(c);
    }
    return out;
  }
  // Body bytes that arrived in [from, to).
  int64_t bytesBetween(Clock::time_point from, Clock::time_point to) const {
    int64_t n = 0;
    for (const Chunk& c : chunks()) {
      if (c.at >= from && c.at < to) n += c.bytes;
    }
    return n;
  }
  size_t count() const { return chunks().size(); }

 private:
  mutable std::mutex mu_;
  std::vector<Chunk> chunks_;
  // Shared with the hook, which may still wait when the test ends.
  std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
};

class Controls : public testing::ConnectedCli {
 protected:
  // A large file of varied bytes, so that a resumed upload that put its
  // pieces in the wrong place would not match.
  std::string bigFile(const std::string& name, size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7919) >> 5);
    testing::writeSettled(dir.sub("Muhasebe/" + name), data);
    return data;
  }
  bool held(const std::string& name) {
    for (const DevFile& f : server.files(folderID)) {
      if (f.path == name) return true;
    }
    return false;
  }

  Arrivals arrivals;
};

// The pause reaches the running `run` through the preferences file; the
// request in flight is cut and nothing counts as failed.
TEST_F(Controls, APauseCutsTheUploadWithinTwoSecondsAndResumingGoesOnFromTheServersOffset) {
  const std::string data = bigFile("buyuk.bin", 3'000'000);
  server.setChunkBytes(100'000);  // half a second each at the cap
  arrivals.watch(server);
  ASSERT_EQ(kavra({"limit", "--upload", "200KB/s"}).status, 0);
  testing::Child run(argv({"run", "--interval", "200ms"}), opts());
  ASSERT_TRUE(waitFor([&] { return arrivals.count() >= 3; }, 20s)) << run.errSoFar();

  ProcessResult paused = kavra({"pause"});
  ASSERT_EQ(paused.status, 0) << paused.err;
  const auto pausedAt = Clock::now();
  ASSERT_TRUE(
      waitFor([&] { return run.errSoFar().find("yarıda bırakıldı") != std::string::npos; }, 20s))
      << run.errSoFar();
  // At the cap a chunk arrives every half second: a second from two seconds
  // on would show an upload the pause did not cut.
  std::this_thread::sleep_until(std::max(pausedAt + 3s, Clock::now() + 1s));
  EXPECT_EQ(arrivals.bytesBetween(pausedAt + 2s, Clock::now()), 0);
  EXPECT_FALSE(held("buyuk.bin"));
  const std::vector<Arrivals::Chunk> before = arrivals.chunksOf("buyuk.bin");
  int64_t received = 0;
  for (const auto& c : before) received += c.bytes;
  ASSERT_GT(received, 0);
  ASSERT_LT(received, static_cast<int64_t>(data.size()));

  // The cap only had to keep the upload under way until the pause; the rest
  // goes at full speed.
  ASSERT_EQ(kavra({"limit", "--upload", "0"}).status, 0);
  ProcessResult resumed = kavra({"resume"});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  ASSERT_TRUE(waitFor([&] { return held("buyuk.bin"); }, 30s)) << run.errSoFar();
  EXPECT_EQ(server.stored(folderID, "buyuk.bin"), data);
  // After the resume the file went on at what the server held: the first
  // chunk, at 0, is answered with that offset, and every later one starts
  // at or after it.
  auto after = arrivals.chunksOf("buyuk.bin");
  after.erase(after.begin(), after.begin() + static_cast<ptrdiff_t>(before.size()));
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[0].offset, 0);
  EXPECT_EQ(after[1].offset, received);
  for (size_t i = 1; i < after.size(); ++i) EXPECT_GE(after[i].offset, received);

  run.signal(SIGTERM);
  ProcessResult r = run.wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("eşitleme duraklatıldı; sürdürmek için: kavra-desktop resume\n"));
  EXPECT_THAT(r.err, HasSubstr("Muhasebe: gönderim yarıda bırakıldı; sürdürülünce kaldığı yerden "
                               "devam edecek\n"));
  EXPECT_THAT(r.err, HasSubstr("gönderildi, 0 gönderilemedi"));
  EXPECT_THAT(r.err, Not(HasSubstr("buyuk.bin:")));  // no error line for the cut upload
}

// Without a cap the request waits for a slow server: the pause cuts the wait.
TEST_F(Controls, APauseCutsARequestWaitingForASlowServer) {
  bigFile("buyuk.bin", 50'000);
  arrivals.watch(server, 8s);
  testing::Child run(argv({"run", "--interval", "1h"}), opts());
  ASSERT_TRUE(waitFor([&] { return arrivals.count() >= 1; }, 20s)) << run.errSoFar();
  ASSERT_EQ(kavra({"pause", "--for", "2d"}).status, 0);
  const auto pausedAt = Clock::now();
  EXPECT_TRUE(
      waitFor([&] { return run.errSoFar().find("yarıda bırakıldı") != std::string::npos; }, 2s))
      << run.errSoFar();
  EXPECT_LT(Clock::now() - pausedAt, 2500ms);
  arrivals.release();
  run.signal(SIGTERM);
  ProcessResult r = run.wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.err, Not(HasSubstr("gönderilemedi")));
  // The pass wrote no state: the folder has still never synced.
  EXPECT_THAT(kavra({"status"}).out, HasSubstr("Henüz eşitlenmedi."));
}

// Measured over windows of two seconds starting two seconds after each
// change, with wide margins: the point is that the change reaches the
// upload under way, not the precise rate.
TEST_F(Controls, ANewCapHigherOrLowerReachesTheUploadUnderWayWithinTwoSeconds) {
  bigFile("buyuk.bin", 12'000'000);
  server.setChunkBytes(32'768);
  arrivals.watch(server);
  ASSERT_EQ(kavra({"limit", "--upload", "100KB/s"}).status, 0);
  testing::Child once(argv({"once"}), opts());
  ASSERT_TRUE(waitFor([&] { return arrivals.count() >= 2; }, 20s)) << once.errSoFar();
  auto t = Clock::now();
  std::this_thread::sleep_for(2s);
  const int64_t slow = arrivals.bytesBetween(t, t + 2s);
  EXPECT_GT(slow, 100'000);
  EXPECT_LT(slow, 400'000);

  // Bytes that arrived in the two seconds from two seconds after `cap` was set.
  auto afterCap = [&](const std::string& cap) {
    EXPECT_EQ(kavra({"limit", "--upload", cap}).status, 0);
    const auto set = Clock::now();
    std::this_thread::sleep_for(4s);
    return arrivals.bytesBetween(set + 2s, set + 4s);
  };
  const int64_t fast = afterCap("2MB/s");
  EXPECT_GT(fast, 2'000'000);
  EXPECT_LT(fast, 6'000'000);
  const int64_t slowAgain = afterCap("100KB/s");
  EXPECT_GT(slowAgain, 100'000);
  EXPECT_LT(slowAgain, 400'000);
  EXPECT_FALSE(held("buyuk.bin"));  // still under way: every window saw the same upload
}

// On pipes the first signal says nothing, as always; the second cuts the
// pass at a low cap and the process ends within two seconds.
TEST_F(Controls, ASecondSignalEndsRunWithinTwoSecondsAtALowCap) {
  bigFile("buyuk.bin", 2'000'000);
  ASSERT_EQ(kavra({"limit", "--upload", "20KB/s"}).status, 0);
  testing::Child run(argv({"run", "--interval", "1h"}), opts());
  // The pass under way writes its progress beside the configuration.
  const std::string progress = dir.sub("cfg/progress-" + folderID + ".json");
  ASSERT_TRUE(waitFor(
      [&] { return testing::readFile(progress).find("\"uploading\"") != std::string::npos; }, 20s))
      << run.errSoFar();
  run.signal(SIGTERM);
  std::this_thread::sleep_for(500ms);
  const auto signalled = Clock::now();
  run.signal(SIGTERM);
  ProcessResult r = run.wait();
  EXPECT_LT(Clock::now() - signalled, 2s);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, Not(HasSubstr("Durdurma isteği")));
  EXPECT_THAT(r.err, HasSubstr("Muhasebe: gönderim durduruldu; sonraki eşitlemede kaldığı yerden "
                               "devam edecek\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("gönderilemedi")));
  EXPECT_THAT(kavra({"status"}).out, HasSubstr("Henüz eşitlenmedi."));
}

// A configuration folder on a disk that is full: `connect` refuses before it
// pairs, so the code stays valid for the next try.
TEST(ConnectOnAFullDisk, LeavesTheCodeUnspentAndALaterConnectWithItWorks) {
  TempDir dir;
  DevServerFixture server;
  testing::writeSettled(dir.sub("Muhasebe/mizan.csv"), "hesap;borc\n100;5\n");
  const std::string cfg = dir.sub("cfg");
  testing::writeFile(cfg + "/.yer", "");
  ::unlink((cfg + "/.yer").c_str());
  if (::mount("kavra-test", cfg.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string point;
    ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
  } unmount{cfg};
  {
    std::ofstream fill(cfg + "/dolgu", std::ios::binary);
    const std::string block(4096, 'x');
    while (fill.write(block.data(), block.size())) {
    }
  }
  const std::string code = server.issueCode();
  auto connect = [&] {
    return testing::runProcess({KAVRA_BINARY, "connect", "--server", server.url(), "--code", code,
                                "--folder", dir.sub("Muhasebe"), "--config", cfg + "/desktop.json"},
                               {{{"HOME", dir.sub("home")}}, {"XDG_CONFIG_HOME"}, dir.path()});
  };
  ProcessResult full = connect();
  EXPECT_EQ(full.status, 1);
  EXPECT_THAT(full.err, ::testing::StartsWith(
                            "disk dolu: ayar dosyası yazılamadı. Diskte yer açın. Bağlantı kodu "
                            "kullanılmadı: aynı kodla yeniden deneyin. (ayrıntı: "));
  EXPECT_TRUE(server.requestsTo("POST", "/api/desktop/pair").empty());
  EXPECT_EQ(testing::readFile(cfg + "/desktop.json"), "");

  ::unlink((cfg + "/dolgu").c_str());
  ProcessResult again = connect();
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("klasörü Demo A.Ş. şirketine bağlandı"));
  // Nothing of the trial is left beside the configuration: only the
  // configuration and the root's identity recorded at connect.
  EXPECT_THAT(testing::runProcess({"/bin/ls", "-A", cfg}).out,
              ::testing::MatchesRegex("desktop\\.json\nroot-[-0-9a-f]+\\.json\n"));
}

}  // namespace
}  // namespace kavra
