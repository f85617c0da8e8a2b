#include "sync/store/settings.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "testing/scoped.h"

namespace kavra {
namespace {

// TZ=UTC for the scope, and the zone as before after it.
class UtcScope {
 public:
  UtcScope() : tz_(std::make_unique<testing::ScopedEnv>("TZ", "UTC")) { ::tzset(); }
  ~UtcScope() {
    tz_.reset();
    ::tzset();
  }

 private:
  std::unique_ptr<testing::ScopedEnv> tz_;
};

Time at(int hour, int minute, int second = 0) {
  return Time::fromUnixNanos(
      (1'800'000'000LL / 86400 * 86400 + hour * 3600 + minute * 60 + second) * 1'000'000'000LL);
}

// The cap in force: the policy's within its hours, the user's where the
// user may set one and has, none where the policy keeps it without a value.
TEST(Settings, TheCapHoldsInItsHoursAndYieldsOnlyToAUserAllowedToSetOne) {
  UtcScope utc;
  Policy none;
  Policy locked;
  locked.uploadLimit = 1000;
  locked.limitHours = {{22 * 60, 6 * 60}};  // overnight
  Policy open = locked;
  open.userMayChange = std::vector<std::string>{"upload_limit"};
  Policy allDay;
  allDay.uploadLimit = 1000;
  Policy keptNoValue;  // users may change nothing, and no cap is set
  keptNoValue.userMayChange = std::vector<std::string>{};
  struct Case {
    const Policy* policy;
    int64_t user;
    int hour, minute;
    int64_t want;
    SettingSource source;
  };
  using S = SettingSource;
  const Case cases[] = {
      {&none, 0, 12, 0, 0, S::Default},          {&none, 500, 12, 0, 500, S::User},
      {&locked, 0, 23, 0, 1000, S::Policy},      {&locked, 0, 5, 59, 1000, S::Policy},
      {&locked, 0, 6, 0, 0, S::Default},         {&locked, 500, 12, 0, 0, S::Default},
      {&locked, 500, 23, 0, 1000, S::Policy},    {&open, 500, 23, 0, 500, S::User},
      {&open, 0, 23, 0, 1000, S::Policy},        {&open, 500, 12, 0, 500, S::User},
      {&allDay, 0, 12, 0, 1000, S::Policy},      {&allDay, 700, 12, 0, 1000, S::Policy},
      {&keptNoValue, 700, 12, 0, 0, S::Default},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute) + " user " +
                 std::to_string(c.user));
    Preferences own;
    own.UploadLimit = c.user;
    const SettingsInForce s = settingsInForce(own, *c.policy, at(c.hour, c.minute));
    EXPECT_EQ(s.prefs.UploadLimit, c.want);
    EXPECT_EQ(s.cap, c.source);
  }
}

// The hours' edges are the next changes, so that a pass under way can look
// again exactly then.
TEST(Settings, TheNextChangeIsTheNextEdgeOfTheCapHoursOrThePausesEnd) {
  UtcScope utc;
  Policy office;
  office.uploadLimit = 1000;
  office.limitHours = {{8 * 60, 18 * 60}};
  Preferences own;
  EXPECT_EQ(settingsInForce(own, office, at(7, 59, 59)).nextChange, at(8, 0));
  EXPECT_EQ(settingsInForce(own, office, at(8, 0)).nextChange, at(18, 0));
  EXPECT_EQ(settingsInForce(own, office, at(20, 30)).nextChange,
            Time::fromUnixNanos(at(8, 0).unixNanos() + 86'400'000'000'000LL));
  EXPECT_TRUE(settingsInForce(own, Policy{}, at(12, 0)).nextChange.isZero());
  // The zero time ("never") and times far outside the clock's range.
  EXPECT_TRUE(settingsInForce(own, office, Time{}).nextChange.isZero());
  EXPECT_TRUE(settingsInForce(own, office, Time::fromUnixNanos(INT64_MAX)).nextChange.isZero());

  own.pause(at(7, 0), std::chrono::minutes(30));
  EXPECT_EQ(settingsInForce(own, office, at(7, 10)).nextChange, at(7, 30));
  EXPECT_EQ(settingsInForce(own, office, at(7, 40)).nextChange, at(8, 0));
}

// What the policy keeps from users is the policy's whatever
// preferences.json says: a hand-edited pause, proxy or authority file.
TEST(Settings, WhatThePolicyKeepsIsReadFromThePolicyWhateverThePreferencesSay) {
  Preferences own;
  own.pause(at(7, 0), Duration(0));
  own.Proxy = "http://kendi:3128";
  own.CaFile = "/home/ayse/ca.pem";
  Policy keeps;
  keeps.userMayChange = std::vector<std::string>{};
  keeps.caFile = "/etc/ssl/ofis.pem";
  const SettingsInForce kept = settingsInForce(own, keeps, at(9, 0));
  EXPECT_FALSE(kept.prefs.pausedAt(at(9, 0)));
  EXPECT_EQ(kept.prefs.Proxy, "");
  EXPECT_EQ(kept.proxy, SettingSource::Default);
  EXPECT_EQ(kept.prefs.CaFile, "/etc/ssl/ofis.pem");
  EXPECT_EQ(kept.caFile, SettingSource::Policy);

  Policy lets = keeps;
  lets.userMayChange = std::vector<std::string>{"pause", "proxy", "ca_file"};
  const SettingsInForce let = settingsInForce(own, lets, at(9, 0));
  EXPECT_TRUE(let.prefs.pausedAt(at(9, 0)));
  EXPECT_EQ(let.pause, SettingSource::User);
  EXPECT_EQ(let.prefs.Proxy, "http://kendi:3128");
  EXPECT_EQ(let.proxy, SettingSource::User);
  EXPECT_EQ(let.prefs.CaFile, "/home/ayse/ca.pem");
  EXPECT_EQ(let.caFile, SettingSource::User);
}

}  // namespace
}  // namespace kavra
