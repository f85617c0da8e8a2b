#include "sync/store/policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>

#include "testing/error_matchers.h"
#include "testing/scoped.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using testing::HasError;

TEST(Policy, DecodesEverySettingAndRefusesWhatItCannotRead) {
  auto full = decodePolicy(R"({"server": "https://kavra.example", "upload_limit": "2MB/s",
      "upload_limit_hours": "22:30-06:00", "proxy": "http://vekil:3128",
      "ca_file": "/etc/ssl/ofis.pem", "user_may_change": ["pause", "upload_limit"]})");
  ASSERT_OK(full.err);
  const Policy& p = full.value;
  EXPECT_EQ(p.server, "https://kavra.example");
  EXPECT_EQ(p.uploadLimit, 2'000'000);
  EXPECT_EQ(p.limitHours, (std::pair<int, int>{22 * 60 + 30, 6 * 60}));
  EXPECT_EQ(p.proxy, "http://vekil:3128");
  EXPECT_EQ(p.caFile, "/etc/ssl/ofis.pem");
  EXPECT_TRUE(p.userMay("pause"));
  EXPECT_TRUE(p.userMay("upload_limit"));
  EXPECT_FALSE(p.userMay("server"));
  EXPECT_FALSE(p.userMay("proxy"));

  // Without the list, users may change what the policy leaves alone.
  auto some = decodePolicy(R"({"server": "https://kavra.example"})");
  ASSERT_OK(some.err);
  EXPECT_FALSE(some.value.userMay("server"));
  EXPECT_TRUE(some.value.userMay("upload_limit"));
  EXPECT_TRUE(some.value.userMay("pause"));

  struct Bad {
    const char* text;
    const char* error;
  };
  const Bad bad[] = {
      {"{", ""},
      {"[]", "policy"},
      {R"({"server": 5})", "server"},
      {R"({"sunucu": "x"})", "bilinmeyen ayar"},
      {R"({"upload_limit": "hızlı"})", "upload_limit"},
      {R"({"upload_limit_hours": "8-18"})", "saat aralığı"},
      {R"({"upload_limit_hours": "25:00-06:00"})", "saat aralığı"},
      {R"({"user_may_change": ["window"]})", "bilinmeyen ayar"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    EXPECT_THAT(decodePolicy(b.text).err, HasError(b.error));
  }
}

TEST(Policy, TheCapHoldsInItsHoursAndYieldsToAUserAllowedToSetOne) {
  struct UtcScope {
    testing::ScopedEnv tz{"TZ", "UTC"};
    UtcScope() { ::tzset(); }
  };
  auto utc = std::make_unique<UtcScope>();
  auto at = [](int hour, int minute) {
    return Time::fromUnixNanos((1'800'000'000LL / 86400 * 86400 + hour * 3600 + minute * 60) *
                               1'000'000'000LL);
  };
  Policy locked;
  locked.uploadLimit = 1000;
  locked.limitHours = {{22 * 60, 6 * 60}};  // overnight
  Policy open = locked;
  open.userMayChange = std::vector<std::string>{"upload_limit"};
  Policy allDay;
  allDay.uploadLimit = 1000;
  struct Case {
    const Policy* policy;
    int64_t user;
    int hour, minute;
    int64_t want;
  };
  const Case cases[] = {
      {&locked, 0, 23, 0, 1000},   {&locked, 0, 5, 59, 1000},   {&locked, 0, 6, 0, 0},
      {&locked, 500, 12, 0, 0},    {&locked, 500, 23, 0, 1000}, {&open, 500, 23, 0, 500},
      {&open, 0, 23, 0, 1000},     {&open, 500, 12, 0, 500},    {&allDay, 0, 12, 0, 1000},
      {&allDay, 700, 12, 0, 1000},  // the policy sets it: the user's own yields
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute) + " user " +
                 std::to_string(c.user));
    EXPECT_EQ(c.policy->effectiveCap(c.user, at(c.hour, c.minute)), c.want);
  }
  utc.reset();
  ::tzset();
}

TEST(Policy, AMissingFileIsNoPolicyAndOneOthersMayWriteIsNotObeyed) {
  testing::TempDir dir;
  LoadedPolicy none = loadPolicy(dir.sub("yok.json"));
  EXPECT_FALSE(none.present);
  EXPECT_OK(none.error);

  const std::string path = dir.sub("policy.json");
  testing::writeFile(path, R"({"upload_limit": "1MB/s"})");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  LoadedPolicy good = loadPolicy(path);
  ASSERT_OK(good.error);
  EXPECT_EQ(good.policy.uploadLimit, 1'000'000);

  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  LoadedPolicy open = loadPolicy(path);
  EXPECT_TRUE(open.present);
  EXPECT_THAT(open.error, HasError("başkaları da yazabiliyor"));
  EXPECT_FALSE(open.policy.uploadLimit);
}

}  // namespace
}  // namespace kavra
