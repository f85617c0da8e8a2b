/*
 * These tests pin down the preferences file and the arithmetic behind it: the exact text that
 * saving writes, what loading gives for missing, damaged or foreign content, how a pause behaves
 * when the clock jumps, and how rates are read and shown. Tests that touch the disk work in a
 * TempDir of their own and mostly go from savePreferences or writeFile to loadPreferences. Times
 * are built from fixed numbers and passed in, so no result depends on when the tests run.
 * Preferences{} serves throughout as the expected default state, compared field by field.
 */
#include "sync/store/prefs.h"

#include <gtest/gtest.h>

#include "sync/store/config_files.h"
#include "testing/error_matchers.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Nanoseconds in a second. Being an int64_t, it makes the products below 64-bit: 1'800'000'000 *
// kSec is 1.8e18, under the limit of about 9.2e18.
constexpr int64_t kSec = 1'000'000'000;

TEST(Preferences, WrittenOwnerOnlyAndReadBack) {
  TempDir dir;
  std::string path = preferencesPath(dir.sub("Kavra/desktop.json"));
  EXPECT_EQ(path, dir.sub("Kavra/preferences.json"));
  Preferences p;
  p.Paused = true;
  // 1,800,000,000 seconds is 2027-01-15T08:00:00Z; the offset of 10,800 seconds (three hours)
  // makes it 11:00:00+03:00 in the file. PausedAt and PauseFor stay zero, so their keys must be
  // absent from the text.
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
  // This save goes over the longer first file, so the exact comparison below also shows that none
  // of the old text stays behind.
  ASSERT_OK(savePreferences(path, none));
  EXPECT_EQ(readFile(path), "{\n  \"paused\": false,\n  \"upload_limit\": 0\n}");
}

TEST(Preferences, TheLanguageIsWrittenOnlyOnceChosenAndKeptAsRead) {
  TempDir dir;
  std::string path = preferencesPath(dir.sub("Kavra/desktop.json"));
  Preferences p;
  p.Language = "en";
  ASSERT_OK(savePreferences(path, p));
  EXPECT_EQ(readFile(path),
            "{\n  \"paused\": false,\n  \"upload_limit\": 0,\n  \"language\": \"en\"\n}");
  auto back = loadPreferences(path);
  ASSERT_OK(back.err);
  EXPECT_EQ(back.value.Language, "en");
  // A value this version does not know is kept, and chooses nothing.
  writeFile(path, "{\"paused\": false, \"upload_limit\": 0, \"language\": \"de\"}");
  back = loadPreferences(path);
  ASSERT_OK(back.err);
  EXPECT_EQ(back.value.Language, "de");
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
    // The value is checked as well as the error: a caller that carries on after a failed load must
    // be holding plain defaults, not half of a damaged file.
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
  // Only PausedUntil is set, as in a file from an older version, so the end is fixed and no length
  // comes into play.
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
  // The accepted texts vary in case, in the space before the unit and in the decimal sign (point
  // or comma). Bit units come out as an eighth: 64 kbps is 64,000 bits, so 8,000 bytes.
  for (const Case& c : cases) {
    auto r = parseRate(c.text);
    EXPECT_OK(r.err) << c.text;
    EXPECT_EQ(r.value, c.bytes) << c.text;
  }
  // A bare number is refused unless it is 0, since "500" could mean any unit. A fraction needs a
  // digit before its point, and TB is not a known unit for a rate.
  for (const char* bad : {"", "fast", "2TB/s", "-1MB", "1..5M", ".5M", "MB", "500", "750000"}) {
    EXPECT_TRUE(parseRate(bad).err) << bad;
  }
  EXPECT_EQ(formatRate(2'000'000), "2 MB/sn");
  EXPECT_EQ(formatRate(1'500'000), "1,5 MB/sn");
  // 512,000 would be 0.512 MB, below 1, so it stays in KB.
  EXPECT_EQ(formatRate(512'000), "512 KB/sn");
  EXPECT_EQ(formatRate(900), "900 B/sn");
}

// A pause for a time is kept relative to when it was given: a clock set
// back after it (it ran ahead when the pause was given) never stretches it
// by the jump.
TEST(Preferences, APauseLastsItsLengthWhateverTheClockDidMeanwhile) {
  const Time real = Time::fromUnixNanos(1'800'000'000 * kSec);
  const Duration hour = std::chrono::hours(1);
  const int64_t year = 365 * 86400 * kSec;
  // Readings of the wall clock, given as an offset from the true time `real`.
  auto at = [&](int64_t offsetNanos) {
    return Time::fromUnixNanos(real.unixNanos() + offsetNanos);
  };

  struct Case {
    const char* name;
    int64_t givenAt;  // the clock's reading when the pause was given, from `real`
    int64_t checkAt;  // the reading when it is looked at
    bool paused;
    int64_t end;  // the end seen then, from `real`
  } cases[] = {
      {"within the hour", 0, 3599 * kSec, true, 3600 * kSec},
      {"the hour is over", 0, 3600 * kSec, false, 3600 * kSec},
      {"the clock ran a year ahead, corrected a minute later", year, 60 * kSec, true,
       60 * kSec + 3600 * kSec},
      {"the clock ran a year ahead, corrected two hours later", year, 2 * 3600 * kSec, true,
       2 * 3600 * kSec + 3600 * kSec},
      {"the clock set forward a year after the pause: it ends early", 0, year, false, 3600 * kSec},
  };
  // For the clock that ran a year ahead, the check at 60 s reads earlier than PausedAt, so the
  // pause counts as given at 60 s and ends at 3,660 s, not a year later. With the clock set
  // forward, the end stays at 3,600 s and is simply past.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Preferences p;
    p.pause(at(c.givenAt), hour);
    EXPECT_TRUE(p.Paused);
    EXPECT_EQ(p.PausedUntil, at(c.givenAt + 3600 * kSec));  // for older readers
    EXPECT_EQ(p.pausedAt(at(c.checkAt)), c.paused);
    EXPECT_EQ(p.pauseEnd(at(c.checkAt)), at(c.end));
  }

  // Rebased once the clock is seen to be back: the pause then ends an hour
  // after that moment, however the clock goes on.
  Preferences p;
  p.pause(at(year), hour);
  EXPECT_FALSE(p.rebase(at(year + kSec)));  // not back: nothing to do
  // The reading is now before PausedAt, so both the start and the written end move: 60 s and 3,660
  // s. The next call, at 61 s, finds the start already behind it and reports no change, which
  // spares a needless write.
  EXPECT_TRUE(p.rebase(at(60 * kSec)));
  EXPECT_EQ(p.PausedAt, at(60 * kSec));
  EXPECT_EQ(p.PausedUntil, at(60 * kSec + 3600 * kSec));
  EXPECT_FALSE(p.rebase(at(61 * kSec)));
  EXPECT_TRUE(p.pausedAt(at(3659 * kSec)));
  EXPECT_FALSE(p.pausedAt(at(3660 * kSec)));

  // Until resumed: no end, no rebase; resumed: nothing left.
  Preferences forever;
  // A length of 0 means until resumed, so even a clock a year back neither ends the pause nor
  // gives rebase anything to move.
  forever.pause(at(year), Duration(0));
  EXPECT_TRUE(forever.pausedAt(at(0)));
  EXPECT_TRUE(forever.pauseEnd(at(0)).isZero());
  EXPECT_FALSE(forever.rebase(at(0)));
  forever.resume();
  EXPECT_EQ(forever, Preferences{});
}

TEST(Preferences, APauseForATimeIsWrittenWithItsStartAndLengthAndReadBack) {
  TempDir dir;
  const std::string path = dir.sub("p.json");
  Preferences p;
  p.pause(Time::fromUnixNanos(1'800'000'000 * kSec), std::chrono::minutes(90));
  ASSERT_OK(savePreferences(path, p));
  EXPECT_EQ(readFile(path),
            "{\n  \"paused\": true,\n  \"paused_until\": \"2027-01-15T09:30:00Z\",\n"
            "  \"paused_at\": \"2027-01-15T08:00:00Z\",\n  \"pause_for\": \"1h30m0s\",\n"
            "  \"upload_limit\": 0\n}");
  auto back = loadPreferences(path);
  ASSERT_OK(back.err);
  EXPECT_EQ(back.value, p);
}

TEST(Preferences, OutOfRangeValuesAreADamagedFileAndTooLongAPauseIsRefused) {
  TempDir dir;
  // The limit is tried one above its bound, and the start and length of a pause must come
  // together, with the length above zero. 2,400,000 hours is 8.64e18 ns: that fits an int64_t
  // alone, but not once added to a start of 1.8e18.
  const char* damaged[] = {
      "{\"upload_limit\": 9223372036854775807}",
      "{\"upload_limit\": 1000000000000001}",
      "{\"paused\": true, \"paused_at\": \"2027-01-15T08:00:00Z\", \"pause_for\": \"2400000h\"}",
      "{\"paused\": true, \"paused_at\": \"2027-01-15T08:00:00Z\", \"pause_for\": \"-1h\"}",
      "{\"paused\": true, \"paused_at\": \"2027-01-15T08:00:00Z\", \"pause_for\": \"0\"}",
      "{\"paused\": true, \"paused_at\": \"2027-01-15T08:00:00Z\"}",
      "{\"paused\": true, \"pause_for\": \"1h\"}",
      "{\"paused\": true, \"paused_at\": \"dün\", \"pause_for\": \"1h\"}",
  };
  for (const char* text : damaged) {
    writeFile(dir.sub("p.json"), text);
    auto p = loadPreferences(dir.sub("p.json"));
    EXPECT_TRUE(p.err) << text;
    EXPECT_EQ(p.value, Preferences{}) << text;
  }
  // The bound itself is still allowed.
  writeFile(dir.sub("p.json"), "{\"upload_limit\": 1000000000000000}");
  EXPECT_OK(loadPreferences(dir.sub("p.json")).err);

  // Too long to read: a damaged file, refused before it is held in memory.
  writeFile(dir.sub("p.json"), "{\"upload_limit\": 5}" + std::string(kMaxSmallFileBytes, ' '));
  // The spaces after the object leave the JSON valid, so only the length can cause this error.
  EXPECT_TRUE(loadPreferences(dir.sub("p.json")).err);

  // A null `err` marks a span that must be accepted. The limit is tried to the nanosecond, and
  // Duration::min() is there because its negation does not fit the type, so a check that flipped
  // the sign first would go wrong.
  struct Span {
    Duration d;
    const char* err;
  } spans[] = {
      {Duration(0), nullptr},
      {std::chrono::hours(87600), nullptr},
      {std::chrono::hours(87600) + std::chrono::nanoseconds(1),
       "süre en çok 87600h (10 yıl) olabilir; süresiz duraklatmak için --for vermeyin"},
      {std::chrono::hours(2400000),
       "süre en çok 87600h (10 yıl) olabilir; süresiz duraklatmak için --for vermeyin"},
      {-std::chrono::seconds(1), "süre eksi olamaz"},
      {Duration::min(), "süre eksi olamaz"},
  };
  for (const Span& s : spans) {
    Error err = checkPauseSpan(s.d);
    if (!s.err) {
      EXPECT_OK(err);
    } else {
      EXPECT_EQ(err.text(), s.err);
    }
  }
}

}  // namespace
}  // namespace kavra
