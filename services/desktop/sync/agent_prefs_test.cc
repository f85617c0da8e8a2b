// The agent and its preferences file: a pause stops new passes, the upload
// cap reaches every upload request, a damaged file is logged once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "sync/agent.h"
#include "testing/devserver_fixture.h"
#include "testing/error_matchers.h"
#include "testing/scoped.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using testing::DevServerFixture;
using testing::HasError;
using ::testing::HasSubstr;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

constexpr int64_t kSec = 1'000'000'000;

// Passes requests on and remembers each one's send cap.
class CapRecorder : public HttpClient {
 public:
  HttpReply roundTrip(const HttpRequest& req) override {
    {
      std::scoped_lock lock(mu);
      caps.push_back(req.method + " " +
                     std::to_string(req.control ? req.control->sendCap.load() : 0));
    }
    return inner->roundTrip(req);
  }
  std::shared_ptr<HttpClient> inner = newCurlClient();
  std::mutex mu;
  std::vector<std::string> caps;
};

class AgentPrefs : public ::testing::Test {
 protected:
  AgentPrefs() {
    agent.ConfigPath = dir.sub("cfg/desktop.json");
    agent.HTTP = http;
    agent.Refresh = std::chrono::seconds(600);
    agent.Now = [this] { return Time::fromUnixNanos(clock, 0); };
    agent.Logf = [this](const std::string& line) { logs.push_back(line); };
    agent.OnPass = [this](PassEvent e) { events.push_back(e); };
    testing::writeSettled(dir.sub("books/mizan.csv"), "hesap;borc\n100;5\n");
    auto f = agent.Connect(server.url(), server.issueCode(), dir.sub("books"));
    EXPECT_OK(f.err);
  }
  size_t manifests() { return server.requestsTo("POST", "/api/desktop/manifest").size(); }
  std::string prefsPath() { return dir.sub("cfg/preferences.json"); }

  TempDir dir;
  DevServerFixture server;
  std::shared_ptr<CapRecorder> http = std::make_shared<CapRecorder>();
  Agent agent;
  int64_t clock = 1'800'000'000 * kSec;
  std::vector<std::string> logs;
  std::vector<PassEvent> events;
};

// Pause and Resume, as the terminal and the window use them: the file they
// leave, and what they refuse.
TEST_F(AgentPrefs, PauseAndResumeWriteThePreferencesFile) {
  auto until = agent.Pause(std::nullopt);
  ASSERT_OK(until.err);
  EXPECT_TRUE(until.value.isZero());
  EXPECT_EQ(readFile(prefsPath()), "{\n  \"paused\": true,\n  \"upload_limit\": 0\n}");
  EXPECT_TRUE(agent.preferences().pausedAt(Time::fromUnixNanos(clock + 1000 * 3600 * kSec)));

  until = agent.Pause(std::chrono::minutes(90));
  ASSERT_OK(until.err);
  EXPECT_EQ(until.value, Time::fromUnixNanos(clock + 5400 * kSec));
  // The end for older readers, and when it was given and for how long.
  EXPECT_EQ(readFile(prefsPath()),
            "{\n  \"paused\": true,\n  \"paused_until\": \"" + formatRFC3339(until.value) +
                "\",\n  \"paused_at\": \"" + formatRFC3339(Time::fromUnixNanos(clock)) +
                "\",\n  \"pause_for\": \"1h30m0s\",\n  \"upload_limit\": 0\n}");

  ASSERT_OK(agent.Resume());
  EXPECT_EQ(readFile(prefsPath()), "{\n  \"paused\": false,\n  \"upload_limit\": 0\n}");
  EXPECT_EQ(agent.Pause(std::chrono::hours(-1)).err.text(), "süre eksi olamaz");
  EXPECT_EQ(agent.Pause(Duration(0)).err.text(), "süre sıfır olamaz");
  EXPECT_EQ(readFile(prefsPath()), "{\n  \"paused\": false,\n  \"upload_limit\": 0\n}");
}

TEST_F(AgentPrefs, PauseForAnHourStopsPassesUntilTheClockPassesItsEnd) {
  ASSERT_OK(agent.updatePreferences([&](Preferences& p) {
    p.Paused = true;
    p.PausedUntil = Time::fromUnixNanos(clock + 3600 * kSec);
  }));
  ASSERT_OK(agent.Once());
  clock += 3599 * kSec;
  ASSERT_OK(agent.Once());
  EXPECT_EQ(manifests(), 0u);
  EXPECT_EQ(events, (std::vector<PassEvent>{PassEvent::Paused, PassEvent::Paused}));
  EXPECT_THAT(logs, ::testing::ElementsAre(HasSubstr("saatine kadar duraklatıldı")));

  clock += 1 * kSec;
  ASSERT_OK(agent.Once());
  EXPECT_EQ(manifests(), 1u);
  EXPECT_EQ(events.back(), PassEvent::Finished);
  EXPECT_EQ(events[events.size() - 2], PassEvent::Started);
  EXPECT_EQ(logs[1], "eşitleme sürdürülüyor");
}

TEST_F(AgentPrefs, PauseUntilResumedWrittenByAnotherProcessIsHonouredEachPass) {
  // Another process writes the file while this agent lives.
  writeFile(prefsPath(), "{\"paused\": true}");
  ASSERT_OK(agent.Once());
  clock += 86400 * kSec;
  ASSERT_OK(agent.Once());
  EXPECT_EQ(manifests(), 0u);
  writeFile(prefsPath(), "{\"paused\": false}");
  ASSERT_OK(agent.Once());
  EXPECT_EQ(manifests(), 1u);
}

TEST_F(AgentPrefs, TheUploadCapReachesUploadsOnly) {
  std::string config = readFile(agent.ConfigPath);
  ASSERT_OK(agent.updatePreferences([](Preferences& p) { p.UploadLimit = 123'456; }));
  EXPECT_EQ(readFile(agent.ConfigPath), config);  // the configuration's bytes stay
  ASSERT_OK(agent.Once());
  std::vector<std::string> caps;
  {
    std::scoped_lock lock(http->mu);
    caps = http->caps;
  }
  EXPECT_THAT(caps, ::testing::Contains("PUT 123456"));
  for (const std::string& c : caps) {
    if (c.rfind("PUT", 0) != 0) {
      EXPECT_THAT(c, ::testing::EndsWith(" 0"));
    }
  }
}

// The administrator's policy: its cap reaches the uploads over the user's
// own, its lock keeps the user from pausing, and a damaged policy is logged
// once and left out while passes go on.
TEST_F(AgentPrefs, ThePolicysCapAndLocksApplyAndADamagedOneIsLeftOut) {
  agent.PolicyPath = dir.sub("policy.json");
  testing::writeFile(agent.PolicyPath, R"({"upload_limit": "654321B/s"})");
  ASSERT_EQ(::chmod(agent.PolicyPath.c_str(), 0644), 0);
  ASSERT_OK(agent.updatePreferences([](Preferences& p) { p.UploadLimit = 123'456; }));
  ASSERT_OK(agent.Once());
  {
    std::scoped_lock lock(http->mu);
    EXPECT_THAT(http->caps, ::testing::Contains("PUT 654321"));
    EXPECT_THAT(http->caps, ::testing::Not(::testing::Contains("PUT 123456")));
  }
  EXPECT_EQ(agent.preferences().UploadLimit, 654'321);
  // The user's own cap stays in the file, for a day without the policy.
  EXPECT_THAT(readFile(prefsPath()), ::testing::HasSubstr("123456"));

  testing::writeFile(agent.PolicyPath, R"({"user_may_change": ["upload_limit"]})");
  EXPECT_THAT(agent.Pause(std::nullopt).err, HasError("yönetici ilkesi"));
  EXPECT_THAT(agent.Resume(), HasError("yönetici ilkesi"));
  EXPECT_EQ(agent.preferences().UploadLimit, 123'456);

  testing::writeFile(agent.PolicyPath, "{bozuk");
  logs.clear();
  ASSERT_OK(agent.Once());
  ASSERT_OK(agent.Once());
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                          [](const std::string& l) {
                            return l.find("yönetici ilkesi okunamadı, yok sayılıyor") == 0;
                          }),
            1);
  ASSERT_OK(agent.Pause(std::nullopt).err);  // nothing forbids it now
}

// The server the policy keeps is checked before every request that carries
// a token, not only at connect: a folder connected before the policy came
// (or whose server was edited since) sends neither its token nor a file.
TEST_F(AgentPrefs, AServerThePolicyDoesNotAllowGetsNoRequestWithTheToken) {
  agent.PolicyPath = dir.sub("policy.json");
  writeFile(agent.PolicyPath, R"({"server": "https://kavra.ofis.example"})");
  ASSERT_EQ(::chmod(agent.PolicyPath.c_str(), 0644), 0);
  agent.OnResult = [&](const Folder&, const Result&, const Error& err) {
    EXPECT_THAT(err, HasError("yönetici ilkesi yalnızca https://kavra.ofis.example sunucusuna"));
  };
  ASSERT_OK(agent.Once());
  EXPECT_EQ(manifests(), 0u);
  for (const auto& r : server.requests()) {
    EXPECT_FALSE(r.hasHeader("Authorization")) << r.method << " " << r.path;
  }
  // Users allowed to choose their server: the pass goes on.
  writeFile(agent.PolicyPath, R"({"server": "https://kavra.ofis.example",
      "user_may_change": ["server"]})");
  agent.OnResult = nullptr;
  ASSERT_OK(agent.Once());
  EXPECT_EQ(manifests(), 1u);
}

TEST_F(AgentPrefs, ADamagedFileIsLoggedOnceTreatedAsDefaultsAndKeptUntilAChange) {
  const std::string damaged = "{\"paused\": tru";
  writeFile(prefsPath(), damaged);
  ASSERT_OK(agent.Once());
  ASSERT_OK(agent.Once());
  EXPECT_EQ(manifests(), 2u);  // the defaults: not paused
  int reported = 0;
  for (const std::string& l : logs) {
    if (l.find("tercih dosyası okunamadı") != std::string::npos) ++reported;
  }
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(readFile(prefsPath()), damaged);

  // A change by the user replaces it with the defaults plus that change.
  ASSERT_OK(agent.updatePreferences([](Preferences& p) { p.UploadLimit = 1000; }));
  auto now = loadPreferences(prefsPath());
  EXPECT_OK(now.err);
  EXPECT_EQ(now.value.UploadLimit, 1000);
  EXPECT_FALSE(now.value.Paused);
}

// A pause of an hour given while the clock ran a year ahead: once the clock
// is set right, the pause lasts an hour from the first pass that sees it,
// not a year.
TEST_F(AgentPrefs, APauseGivenWhileTheClockRanAheadLastsItsLengthNotTheJump) {
  const int64_t real = clock;
  clock = real + 365 * 86400 * kSec;
  const Time given = agent.now();
  ASSERT_OK(
      agent.updatePreferences([&](Preferences& p) { p.pause(given, std::chrono::hours(1)); }));
  clock = real;  // set right
  ASSERT_OK(agent.Once());
  EXPECT_EQ(manifests(), 0u);
  auto p = loadPreferences(prefsPath());
  ASSERT_OK(p.err);
  EXPECT_EQ(p.value.PausedAt, Time::fromUnixNanos(real, 0));  // moved to when it was seen
  clock = real + 3599 * kSec;
  ASSERT_OK(agent.Once());
  EXPECT_EQ(manifests(), 0u);
  clock = real + 3600 * kSec;
  ASSERT_OK(agent.Once());
  EXPECT_EQ(manifests(), 1u);
}

// Holds each upload until the policy's cap has reached it, moving the
// clock past the hour the cap begins at first; says how long that took.
class HourCrossing : public HttpClient {
 public:
  HttpReply roundTrip(const HttpRequest& req) override {
    if (req.method == "PUT" && req.control && !crossed.exchange(true)) {
      before = req.control->sendCap.load();
      *clock = eight;
      const auto from = std::chrono::steady_clock::now();
      while (req.control->sendCap.load() != 654'321 &&
             std::chrono::steady_clock::now() - from < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      took = std::chrono::steady_clock::now() - from;
      after = req.control->sendCap.load();
    }
    return inner->roundTrip(req);
  }
  std::shared_ptr<HttpClient> inner = newCurlClient();
  std::atomic<int64_t>* clock = nullptr;
  int64_t eight = 0;
  std::atomic<bool> crossed{false};
  int64_t before = -1, after = -1;
  std::chrono::steady_clock::duration took{};
};

// A pass that began a moment before the policy's cap hours is capped within
// two seconds of the hour, in the upload already under way.
TEST(AgentPolicyHours, ACapThatBeginsDuringAnUploadReachesItWithinTwoSeconds) {
  struct Utc {
    std::unique_ptr<testing::ScopedEnv> tz = std::make_unique<testing::ScopedEnv>("TZ", "UTC");
    Utc() { ::tzset(); }
    ~Utc() {
      tz.reset();
      ::tzset();
    }
  } utc;
  TempDir dir;
  DevServerFixture server;
  Agent agent;
  const int64_t day = 1'800'000'000LL / 86400 * 86400;
  std::atomic<int64_t> clock{(day + 8 * 3600 - 2) * kSec};  // 07:59:58
  auto http = std::make_shared<HourCrossing>();
  http->clock = &clock;
  http->eight = (day + 8 * 3600) * kSec;
  agent.ConfigPath = dir.sub("cfg/desktop.json");
  agent.PolicyPath = dir.sub("policy.json");
  agent.HTTP = http;
  agent.Now = [&clock] { return Time::fromUnixNanos(clock.load(), 0); };
  writeFile(agent.PolicyPath,
            R"({"upload_limit": "654321B/s", "upload_limit_hours": "08:00-18:00"})");
  ASSERT_EQ(::chmod(agent.PolicyPath.c_str(), 0644), 0);
  testing::writeSettled(dir.sub("books/mizan.csv"), "hesap;borc\n100;5\n");
  ASSERT_OK(agent.Connect(server.url(), server.issueCode(), dir.sub("books")).err);
  ASSERT_OK(agent.Once());
  EXPECT_EQ(http->before, 0);  // no cap before eight
  EXPECT_EQ(http->after, 654'321);
  EXPECT_LT(http->took, std::chrono::seconds(2));
}

}  // namespace
}  // namespace kavra

namespace kavra {
namespace {

// A whole-request limit of one second stands for the real 120 seconds.
class ShortLimit : public ::testing::Test {
 protected:
  ShortLimit() {
    agent.ConfigPath = dir.sub("cfg/desktop.json");
    CurlOptions opts;
    opts.timeout = std::chrono::milliseconds(1000);
    agent.HTTP = newCurlClient(opts);
    agent.Refresh = std::chrono::seconds(600);
    agent.Logf = [this](const std::string& line) { logs.push_back(line); };
    writeFile(dir.sub("books/.keep"), "");  // hidden: never listed
    auto f = agent.Connect(server.url(), server.issueCode(), dir.sub("books"));
    EXPECT_OK(f.err);
    folderID = f.value.ID;
  }
  TempDir dir;
  DevServerFixture server;
  Agent agent;
  std::string folderID;
  std::vector<std::string> logs;
};

// 60 KB in one chunk at 20 KB/s takes three times the limit: the time the
// cap holds the body back does not count.
TEST_F(ShortLimit, AChunkLongerThanTheLimitAtTheCapIsNotCut) {
  const std::string data(60'000, 'k');
  testing::writeSettled(dir.sub("books/buyuk.bin"), data);
  server.setChunkBytes(100'000);
  ASSERT_OK(agent.updatePreferences([](Preferences& p) { p.UploadLimit = 20'000; }));
  ASSERT_OK(agent.Once());
  EXPECT_THAT(logs,
              ::testing::ElementsAre("books: 1 dosya istendi, 1 gönderildi, 0 gönderilemedi"));
  EXPECT_EQ(server.stored(folderID, "buyuk.bin"), data);
}

TEST_F(ShortLimit, AServerTooSlowForTheLimitIsNamedWithTheCap) {
  testing::writeSettled(dir.sub("books/a.csv"), "a;b\n");
  server.delayUploads(std::chrono::milliseconds(2500));
  ASSERT_OK(agent.updatePreferences([](Preferences& p) { p.UploadLimit = 20'000; }));
  ASSERT_OK(agent.Once());
  ASSERT_FALSE(logs.empty());
  EXPECT_THAT(logs[0], ::testing::StartsWith(
                           "books · a.csv: Kavra sunucusu zamanında yanıt vermedi: bağlantı yavaş "
                           "ya da kesik (yükleme hızı sınırı 20 KB/sn). Sonraki turda yeniden "
                           "denenecek (ayrıntı: "));
}

}  // namespace
}  // namespace kavra
