/*
 * Runs policy texts through decodePolicy and policy files through loadPolicy, and asks the result
 * both for its values and for what users may change. The file tests write into a temporary folder
 * as the user running them, which loadPolicy accepts because it allows the reader's own files
 * besides root's. They set the mode themselves, since the write bits decide whether a file is
 * obeyed.
 */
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
  // The range runs through midnight: from minute 1350 to minute 360.
  EXPECT_EQ(p.limitHours, (std::pair<int, int>{22 * 60 + 30, 6 * 60}));
  EXPECT_EQ(p.proxy, "http://vekil:3128");
  EXPECT_EQ(p.caFile, "/etc/ssl/ofis.pem");
  EXPECT_TRUE(p.userMay("pause"));
  EXPECT_TRUE(p.userMay("upload_limit"));
  EXPECT_FALSE(p.userMay("server"));
  // The list names neither server nor proxy, so both stay locked.
  EXPECT_FALSE(p.userMay("proxy"));

  // Without the list, users may change what the policy leaves alone.
  auto some = decodePolicy(R"({"server": "https://kavra.example"})");
  ASSERT_OK(some.err);
  EXPECT_FALSE(some.value.userMay("server"));
  EXPECT_TRUE(some.value.userMay("upload_limit"));
  // "pause" can never be set by a policy, so without a list it is left to users.
  EXPECT_TRUE(some.value.userMay("pause"));

  struct Bad {
    const char* text;
    const char* error;
  };
  // Each error must name the key or the trouble; for broken JSON the parser's wording is left
  // open.
  const Bad bad[] = {
      {"{", ""},
      {"[]", "policy"},
      {R"({"server": 5})", "server"},
      {R"({"upload_limit": "hızlı"})", "upload_limit"},
      {R"({"upload_limit_hours": "8-18"})", "saat aralığı"},
      {R"({"upload_limit_hours": "25:00-06:00"})", "saat aralığı"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    EXPECT_THAT(decodePolicy(b.text).err, HasError(b.error));
  }
}

// A key this version does not know is reported and left out; the keys it
// knows still hold, so a newer policy never lifts an older agent's locks.
TEST(Policy, UnknownKeysAreReportedAndTheKnownOnesStillHold) {
  testing::TempDir dir;
  const std::string path = dir.sub("policy.json");
  testing::writeFile(path, R"({"upload_limit": "1MB/s", "sunucu": "x",
      "user_may_change": ["window", "pause"]})");
  // Set outright, so that the tester's umask cannot leave a group write bit that would have the
  // file refused.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  LoadedPolicy loaded = loadPolicy(path);
  ASSERT_OK(loaded.error);
  EXPECT_EQ(loaded.policy.uploadLimit, 1'000'000);
  EXPECT_TRUE(loaded.policy.userMay("pause"));
  EXPECT_FALSE(loaded.policy.userMay("upload_limit"));
  // The policy does not set the proxy, yet it is locked: once there is a list, only the names on
  // it are free.
  EXPECT_FALSE(loaded.policy.userMay("proxy"));
  EXPECT_THAT(loaded.warning, HasError("sunucu, user_may_change: window"));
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

  // Only the mode changes, so the refusal can come from nothing but the write bits.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  LoadedPolicy open = loadPolicy(path);
  EXPECT_TRUE(open.present);
  EXPECT_THAT(open.error, HasError("başkaları da yazabiliyor"));
  // The same text gave a limit a moment ago; a refused file must leave none of it behind.
  EXPECT_FALSE(open.policy.uploadLimit);
}

}  // namespace
}  // namespace kavra
