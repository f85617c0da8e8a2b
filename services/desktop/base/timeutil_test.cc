#include "base/timeutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "testing/error_matchers.h"

using namespace std::chrono_literals;

namespace kavra {
namespace {

TEST(RFC3339, WritesTrimmedFractionsAndTheZone) {
  struct Case {
    int64_t ns;
    int32_t offset;
    std::string want;
  };
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {1'700'000'000'500'000'000, 0, "2023-11-14T22:13:20.5Z"},
      {1'700'000'000'000'000'001, 10800, "2023-11-15T01:13:20.000000001+03:00"},
      {1'700'000'000'120'000'000, -19800, "2023-11-14T16:43:20.12-05:30"},
      {-1'000'000'000, 0, "1969-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatRFC3339(Time::fromUnixNanos(c.ns, c.offset)), c.want);
    auto back = parseRFC3339(c.want);
    ASSERT_OK(back.err) << c.want;
    EXPECT_EQ(back.value.unixNanos(), c.ns);
    EXPECT_EQ(back.value.offset, c.offset);
  }
  EXPECT_EQ(formatRFC3339(Time{}), "0001-01-01T00:00:00Z");
  auto zero = parseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_OK(zero.err);
  EXPECT_TRUE(zero.value.isZero());
}

TEST(RFC3339, RejectsWhatIsNotRFC3339) {
  for (const char* bad : {"", "2023-11-14", "2023-11-14T22:13:20", "2023-13-01T00:00:00Z",
                          "2023-02-29T00:00:00Z", "2023-11-14T22:13:20.Z", "2023-11-14 22:13:20Z",
                          "2023-11-14T22:13:20+0300", "2023-11-14T22:13:20Zx"}) {
    EXPECT_TRUE(parseRFC3339(bad).err) << bad;
  }
}

TEST(TimeText, UTCSecondsTruncateAndLocalFormatsFollowTZ) {
  Time t = Time::fromUnixNanos(1'700'000'000'999'000'000, 3600);
  EXPECT_EQ(formatUTCSeconds(t), "2023-11-14T22:13:20Z");
  EXPECT_EQ(formatUTCSeconds(Time::fromUnixNanos(-500'000'000)), "1969-12-31T23:59:59Z");
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Istanbul", 1);
  tzset();
  EXPECT_EQ(formatLocalMinute(t), "15.11.2023 01:13");
  EXPECT_EQ(formatLocalLogStamp(t), "2023/11/15 01:13:20");
  EXPECT_EQ(t.local().offset, 10800);
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(formatLocalMinute(t), "14.11.2023 22:13");
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(ParseDuration, ReadsGoDurationTexts) {
  struct Case {
    const char* in;
    int64_t want;
  };
  const Case cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"5s", 5'000'000'000},
      {"30s", 30'000'000'000},
      {"1478s", 1'478'000'000'000},
      {"-5s", -5'000'000'000},
      {"+5s", 5'000'000'000},
      {"-0s", 0},
      {"5.0s", 5'000'000'000},
      {"5.6s", 5'600'000'000},
      {"5.s", 5'000'000'000},
      {".5s", 500'000'000},
      {"1.0s", 1'000'000'000},
      {"1.00s", 1'000'000'000},
      {"1.004s", 1'004'000'000},
      {"1.0040s", 1'004'000'000},
      {"100.00100s", 100'001'000'000},
      {"10ns", 10},
      {"11us", 11'000},
      {"12\u00b5s", 12'000},
      {"12\u03bcs", 12'000},
      {"13ms", 13'000'000},
      {"14s", 14'000'000'000},
      {"15m", 900'000'000'000},
      {"16h", 57'600'000'000'000},
      {"3h30m", 12'600'000'000'000},
      {"1h30m", 5'400'000'000'000},
      {"1.5h", 5'400'000'000'000},
      {"10.5s4m", 250'500'000'000},
      {"-2m3.4s", -123'400'000'000},
      {"1h2m3s4ms5us6ns", 3'723'004'005'006},
      {"39h9m14.425s", 140'954'425'000'000},
      {"52763797000ns", 52'763'797'000},
      {"0.3333333333333333333h", 1'200'000'000'000},
      {"9007199254740993ns", 9'007'199'254'740'993},
      {"9223372036854775807ns", std::numeric_limits<int64_t>::max()},
      {"9223372036854775.807us", std::numeric_limits<int64_t>::max()},
      {"9223372036s854ms775us807ns", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775.808us", std::numeric_limits<int64_t>::min()},
      {"-2562047.788015215h", -9'223'372'036'854'774'000},
      {"0.100000000000000000000h", 360'000'000'000},
      {"0.830103483285477580700h", 2'988'372'539'827},
  };
  for (const auto& c : cases) {
    auto d = parseDuration(c.in);
    EXPECT_OK(d.err) << c.in;
    EXPECT_EQ(d.value.count(), c.want) << c.in;
  }
}

TEST(ParseDuration, RejectsWhatGoRejects) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", "time: invalid duration \"\""},
      {"3", "time: missing unit in duration \"3\""},
      {"30", "time: missing unit in duration \"30\""},
      {"-", "time: invalid duration \"-\""},
      {"s", "time: invalid duration \"s\""},
      {".", "time: invalid duration \".\""},
      {"-.", "time: invalid duration \"-.\""},
      {".s", "time: invalid duration \".s\""},
      {"+.s", "time: invalid duration \"+.s\""},
      {"1d", "time: unknown unit \"d\" in duration \"1d\""},
      {"30s ", "time: unknown unit \"s \" in duration \"30s \""},
      {" 30s", "time: invalid duration \" 30s\""},
      {"1.5", "time: missing unit in duration \"1.5\""},
      {"3000000h", "time: invalid duration \"3000000h\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"9223372036854775.808us", "time: invalid duration \"9223372036854775.808us\""},
      {"9223372036854ms775us808ns", "time: invalid duration \"9223372036854ms775us808ns\""},
      {"-9223372036854775809ns", "time: invalid duration \"-9223372036854775809ns\""},
      {"1S", "time: unknown unit \"S\" in duration \"1S\""},
  };
  for (const auto& c : cases) {
    auto d = parseDuration(c.in);
    ASSERT_TRUE(d.err) << c.in;
    EXPECT_EQ(d.err.text(), c.want);
  }
}

TEST(FormatDuration, WritesGoDurationTexts) {
  struct Case {
    int64_t ns;
    const char* want;
  };
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1'100, "1.1\u00b5s"},
      {2'200'000, "2.2ms"},
      {3'300'000'000, "3.3s"},
      {30'000'000'000, "30s"},
      {-30'000'000'000, "-30s"},
      {600'000'000'000, "10m0s"},
      {90'000'000'000, "1m30s"},
      {4'000'000'000'000, "1h6m40s"},
      {3'600'000'000'000, "1h0m0s"},
      {5'000'000'001, "5.000000001s"},
      {-1'000, "-1\u00b5s"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDuration(Duration(c.ns)), c.want) << c.ns;
    auto back = parseDuration(c.want);
    EXPECT_OK(back.err) << c.want;
    EXPECT_EQ(back.value.count(), c.ns) << c.want;
  }
}

TEST(TimeAdd, AddsWithinTheYearsRFC3339CanWrite) {
  const Time t = Time::fromUnixNanos(1'700'000'000'500'000'000, 10800);
  struct Case {
    const char* name;
    Time from;
    Duration d;
    std::string want;
  } cases[] = {
      {"nothing", t, Duration(0), "2023-11-15T01:13:20.5+03:00"},
      {"an hour", t, std::chrono::hours(1), "2023-11-15T02:13:20.5+03:00"},
      {"back a second and a half", t, -std::chrono::milliseconds(1500),
       "2023-11-15T01:13:19+03:00"},
      {"before 1970", Time::fromUnixNanos(0), -std::chrono::nanoseconds(1),
       "1969-12-31T23:59:59.999999999Z"},
      {"the largest duration from 1970", Time::fromUnixNanos(0), Duration::max(),
       "2262-04-11T23:47:16.854775807Z"},
      {"past 9999", parseRFC3339("9999-12-31T00:00:00Z").value, std::chrono::hours(48),
       "9999-12-31T23:59:59.999999999Z"},
      {"before year 1", parseRFC3339("0001-01-01T01:00:00Z").value, -std::chrono::hours(2),
       "0001-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatRFC3339(timeAdd(c.from, c.d)), c.want);
  }
}

}  // namespace
}  // namespace kavra
