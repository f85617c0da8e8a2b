// Counts, sizes and times read from our own files are bounded: an
// out-of-range value makes the file a damaged one, never a figure that
// overflows (a "-2 files" account, a progress shown as current forever).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "sync/store/account.h"
#include "sync/store/progress.h"
#include "sync/store/progress_file.h"
#include "testing/error_matchers.h"

namespace kavra {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(Bounds, SkippedCountsOutOfRangeMakeTheAccountDamaged) {
  struct Case {
    std::string count;
    bool ok;
  } cases[] = {
      {"0", true},
      {"12", true},
      {std::to_string(kMaxSkipCount), true},
      {std::to_string(kMaxSkipCount + 1), false},
      {"9223372036854775807", false},
      {"-1", false},
      {"-9223372036854775808", false},
      {"18446744073709551615", false},  // beyond int64
      {"1.5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    auto a = decodeSkipped("{\"ignored\": {\"count\": " + c.count + ", \"paths\": []}}");
    EXPECT_EQ(!a.err, c.ok);
    if (c.ok) {
      EXPECT_EQ(a.value.total(), std::stoll(c.count));
    }
  }
  // Two reasons at the bound still add up.
  const std::string at = std::to_string(kMaxSkipCount);
  auto both =
      decodeSkipped("{\"ignored\": {\"count\": " + at + "}, \"too_new\": {\"count\": " + at + "}}");
  ASSERT_OK(both.err);
  EXPECT_EQ(both.value.total(), 2 * kMaxSkipCount);
}

TEST(Bounds, CountsInMemorySaturateAtTheBound) {
  SkipAccount full;
  full.lists[0].count = kMaxSkipCount;
  full.add(SkipReason::Ignored, "a");
  EXPECT_EQ(full[SkipReason::Ignored].count, kMaxSkipCount);
  SkipAccount other = full;
  full.merge(other);
  EXPECT_EQ(full[SkipReason::Ignored].count, kMaxSkipCount);
  // What is written reads back.
  auto back = decodeSkipped(encodeSkipped(full, false));
  ASSERT_OK(back.err);
  EXPECT_EQ(back.value[SkipReason::Ignored].count, kMaxSkipCount);
}

TEST(Bounds, GroupedCountOfEveryInt64) {
  EXPECT_EQ(groupedCount(0), "0");
  EXPECT_EQ(groupedCount(1234567), "1.234.567");
  EXPECT_EQ(groupedCount(-1000), "-1.000");
  EXPECT_EQ(groupedCount(kMax), "9.223.372.036.854.775.807");
  EXPECT_EQ(groupedCount(kMin), "-9.223.372.036.854.775.808");
}

std::string progressFile(int64_t written, const std::string& progress) {
  return "{\"pid\":1,\"written\":" + std::to_string(written) + ",\"progress\":" + progress + "}";
}

TEST(Bounds, AProgressFileOutOfRangeOrNotOursIsNeverShown) {
  const int64_t now = 1'800'000'000;
  ProgressSnapshot s;
  s.phase = Phase::Uploading;
  s.folderName = "Muhasebe";
  s.sendFilesTotal = 3;
  s.sendBytesTotal = 10'000;
  const std::string good = encodeProgress(s);
  struct Case {
    const char* name;
    std::string text;
    bool shown;
  } cases[] = {
      {"current", progressFile(now - 2, good), true},
      {"a second ahead", progressFile(now + 1, good), true},
      {"stale", progressFile(now - 10, good), false},
      {"far ahead", progressFile(kMax, good), false},
      {"far back (the age overflows)", progressFile(kMin, good), false},
      {"far back by one", progressFile(kMin + 1, good), false},
      {"a phase of no one", progressFile(now, R"({"phase":"x","phase_text":"x"})"), false},
      {"a phase with another's text",
       progressFile(now, R"({"phase":"walking","phase_text":"\u001b[2J"})"), false},
      {"escapes in the figures",
       progressFile(now, R"({"phase":"walking","phase_text":"Taranıyor","figures":"\u009b1m"})"),
       false},
      {"a negative count",
       progressFile(now, R"({"phase":"walking","phase_text":"Taranıyor","hash_files":-1})"), false},
      {"a count past the bound",
       progressFile(
           now, R"({"phase":"walking","phase_text":"Taranıyor","send_bytes":9223372036854775807})"),
       false},
      {"an estimate of -1 (unknown)",
       progressFile(now, R"({"phase":"walking","phase_text":"Taranıyor","eta":-1})"), true},
      {"an estimate of -2",
       progressFile(now, R"({"phase":"walking","phase_text":"Taranıyor","eta":-2})"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!freshProgress(c.text, now, 10).empty(), c.shown);
  }
  EXPECT_EQ(freshProgress(progressFile(now, good), kMin, 10), "");
  EXPECT_EQ(freshProgress(progressFile(kMin, good), kMax, 10), "");
}

}  // namespace
}  // namespace kavra
