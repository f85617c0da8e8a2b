#include "sync/store/prefs.h"

#include <gtest/gtest.h>

#include "testing/error_matchers.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

constexpr int64_t kSec = 1'000'000'000;

TEST(Preferences, WrittenOwnerOnlyAndReadBack) {
  TempDir dir;
  std::string path = preferencesPath(dir.sub("Kavra/desktop.json"));
  EXPECT_EQ(path, dir.sub("Kavra/preferences.json"));
  Preferences p;
  p.Paused = true;
  p.PausedUntil = Time::fromUnixNanos(1'800'000'000 * kSec, 10800);
  p.UploadLimit = 2'000'000;
  ASSERT_OK(savePreferences(path, p));
  EXPECT_EQ(readFile(path),
            "{\n  \"paused\": true,\n  \"paused_until\": \"2027-01-15T11:00:00+03:00\",\n"
            "  \"upload_limit\": 2000000\n}");
  EXPECT_EQ(testing::modeOf(path), 0600);
  auto back = loadPreferences(path);
  ASSERT_OK(back.err);
  EXPECT_EQ(back.value, p);

  Preferences none;  // the defaults leave out the pause's end
  ASSERT_OK(savePreferences(path, none));
  EXPECT_EQ(readFile(path), "{\n  \"paused\": false,\n  \"upload_limit\": 0\n}");
}

TEST(Preferences, MissingIsTheDefaultsAndDamagedIsAnErrorWithTheDefaults) {
  TempDir dir;
  auto missing = loadPreferences(dir.sub("none.json"));
  EXPECT_OK(missing.err);
  EXPECT_EQ(missing.value, Preferences{});

  const char* damaged[] = {
      "",
      "{\"paused\": tru",
      "[]",
      "{\"paused\": \"yes\"}",
      "{\"paused_until\": \"tomorrow\"}",
      "{\"upload_limit\": -5}",
      "{\"upload_limit\": 1.5}",
  };
  for (const char* text : damaged) {
    writeFile(dir.sub("p.json"), text);
    auto p = loadPreferences(dir.sub("p.json"));
    EXPECT_TRUE(p.err) << text;
    EXPECT_EQ(p.value, Preferences{}) << text;
  }
  // Hand-written keys that we do not know are left alone.
  writeFile(dir.sub("p.json"), "{\"upload_limit\": 5, \"theme\": \"dark\"}");
  auto known = loadPreferences(dir.sub("p.json"));
  EXPECT_OK(known.err);
  EXPECT_EQ(known.value.UploadLimit, 5);
}

TEST(Preferences, PausedAtHonoursTheEndAndUntilResumed) {
  Time now = Time::fromUnixNanos(1'800'000'000 * kSec);
  Preferences p;
  EXPECT_FALSE(p.pausedAt(now));
  p.Paused = true;
  EXPECT_TRUE(p.pausedAt(now));  // until resumed
  p.PausedUntil = Time::fromUnixNanos(now.unixNanos() + kSec);
  EXPECT_TRUE(p.pausedAt(now));
  p.PausedUntil = now;
  EXPECT_FALSE(p.pausedAt(now));  // the end itself is past
}

TEST(Preferences, RatesReadAndShown) {
  struct Case {
    const char* text;
    int64_t bytes;
  } cases[] = {
      {"2MB/s", 2'000'000},
      {"2 mb/s", 2'000'000},
      {"500KB/s", 500'000},
      {"1.5M", 1'500'000},
      {"1,5 MB/sn", 1'500'000},
      {"500 B/s", 500},
      {"1MiB/s", 1'048'576},
      {"0", 0},
      {"off", 0},
      {"64kbps", 8'000},  // bits, as a line's speed is given
      {"10Mbit/s", 1'250'000},
      {"1 Gbit/sn", 125'000'000},
      {"800kbit/s", 100'000},
  };
  for (const Case& c : cases) {
    auto r = parseRate(c.text);
    EXPECT_OK(r.err) << c.text;
    EXPECT_EQ(r.value, c.bytes) << c.text;
  }
  for (const char* bad : {"", "fast", "2TB/s", "-1MB", "1..5M", ".5M", "MB", "500", "750000"}) {
    EXPECT_TRUE(parseRate(bad).err) << bad;
  }
  EXPECT_EQ(formatRate(2'000'000), "2 MB/sn");
  EXPECT_EQ(formatRate(1'500'000), "1,5 MB/sn");
  EXPECT_EQ(formatRate(512'000), "512 KB/sn");
  EXPECT_EQ(formatRate(900), "900 B/sn");
}

}  // namespace
}  // namespace kavra
