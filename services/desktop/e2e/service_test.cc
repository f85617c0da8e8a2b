// The real binary's `run` as systemd sees it: a datagram socket of our own
// stands in for systemd's notification socket and receives readiness, the
// status line after each pass, the watchdog's pings and the stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/cli_fixture.h"
#include "testing/process.h"

namespace kavra {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::waitFor;

// A bound, non-blocking datagram socket that keeps every message it gets.
class NotifySocket {
 public:
  explicit NotifySocket(std::string path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool bound() const { return bound_; }
  const std::string& path() const { return path_; }
  // Every line received so far, in order (one message may hold several).
  const std::vector<std::string>& lines() {
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;) {
      std::string msg(buf, static_cast<size_t>(n));
      for (size_t start = 0; start < msg.size();) {
        size_t end = msg.find('\n', start);
        if (end == std::string::npos) end = msg.size();
        lines_.push_back(msg.substr(start, end - start));
        start = end + 1;
      }
    }
    return lines_;
  }
  int count(const std::string& line) {
    int n = 0;
    for (const std::string& l : lines()) n += l == line;
    return n;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
  std::vector<std::string> lines_;
};

class ServiceManagerTest : public testing::ConnectedCli {};

TEST_F(ServiceManagerTest, RunSaysReadyReportsEachPassKeepsTheWatchdogAndSaysStopping) {
  NotifySocket systemd(dir.sub("notify.sock"));
  ASSERT_TRUE(systemd.bound());
  testing::ProcessOptions o = opts();
  o.env["NOTIFY_SOCKET"] = systemd.path();
  o.env["WATCHDOG_USEC"] = "400000";  // a ping at least every 0.2 s
  o.unsetEnv.push_back("WATCHDOG_PID");
  o.unsetEnv.push_back("JOURNAL_STREAM");
  testing::Child run(argv({"run", "--interval", "1h"}), o);

  // Ready, then the first pass's summary, then pings while it waits an hour.
  ASSERT_TRUE(waitFor(
      [&] {
        const auto& l = systemd.lines();
        bool summary = false;
        for (const std::string& s : l) summary |= s.find("son tur") != std::string::npos;
        return summary && systemd.count("WATCHDOG=1") >= 3;
      },
      20s))
      << ::testing::PrintToString(systemd.lines());
  const auto& l = systemd.lines();
  EXPECT_EQ(l[0], "READY=1");
  EXPECT_EQ(l[1], "STATUS=1 klasör bağlı; ilk tur başlıyor");
  EXPECT_THAT(l, Contains(AllOf(StartsWith("STATUS=1 klasör bağlı; son tur "),
                                HasSubstr(": hatasız, 1 dosya gönderildi"))));

  run.signal(SIGTERM);
  testing::ProcessResult r = run.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(systemd.count("STOPPING=1"), 1);
  // The log keeps its lines on standard error where no journal takes them.
  EXPECT_THAT(r.err, HasSubstr("Muhasebe: 1 dosya istendi, 1 gönderildi, 0 gönderilemedi"));
}

}  // namespace
}  // namespace kavra
