#include "base/timeutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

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
    ASSERT_FALSE(back.err) << c.want;
    EXPECT_EQ(back.value.unixNanos(), c.ns);
    EXPECT_EQ(back.value.offset, c.offset);
  }
  EXPECT_EQ(formatRFC3339(Time{}), "0001-01-01T00:00:00Z");
  auto zero = parseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_FALSE(zero.err);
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

}  // namespace
}  // namespace kavra
