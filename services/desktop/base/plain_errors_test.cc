#include "base/plain_errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "testing/error_matchers.h"

namespace kavra {
namespace {

TEST(PlainOsError, SaysWhatHappenedAndWhatToDoAndKeepsTheCause) {
  struct Case {
    int code;
    std::string lead;
  };
  const Case cases[] = {
      {ENOENT, "klasör yerinde yok: taşınmış, adı değişmiş ya da silinmiş olabilir."},
      {EACCES, "klasör için izin yok: bu kullanıcı onu okuyamıyor ya da yazamıyor."},
      {ENOSPC, "disk dolu: klasör yazılamadı. Diskte yer açın"},
      {EROFS, "klasör salt okunur bir diskte: yazılamadı."},
  };
  for (const Case& c : cases) {
    Error cause = osError("open", "/x/y", c.code);
    Error plain = plainOsError(cause, "klasör");
    EXPECT_EQ(plain.text().rfind(c.lead, 0), 0u) << plain.text();
    EXPECT_THAT(plain.text(), ::testing::EndsWith("(ayrıntı: " + cause.text() + ")"));
    EXPECT_TRUE(errorIs(plain, cause));
    ASSERT_NE(errorAs<OsError>(plain), nullptr);
    EXPECT_EQ(errorAs<OsError>(plain)->code, c.code);
  }
  // Nothing to add: the error as it was.
  Error other = osError("read", "/x", EISDIR);
  EXPECT_TRUE(plainOsError(other, "klasör").sameAs(other));
  EXPECT_OK(plainOsError(Error(), "klasör"));
  Error plainText = newError("başka bir şey");
  EXPECT_TRUE(plainOsError(plainText, "klasör").sameAs(plainText));
}

TEST(JsonFaultLine, NamesTheLineWhereReadingStops) {
  struct Case {
    std::string text;
    int line;
  };
  const Case cases[] = {
      {"{}", 0},
      {"{\n  \"a\": [1, 2, {\"b\": null}],\n  \"c\": \"x\\\"y\"\n}", 0},
      {"", 1},
      {"{\n  \"a\": 1,\n}", 3},
      {"{\n  \"a\": 1\n  \"b\": 2\n}", 3},
      {"{\n  \"a\": tru\n}", 2},
      {"{\n  \"a\": \"open", 2},
      {"{\n  \"a\": 1\n}\nfazlası", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonFaultLine(c.text), c.line) << c.text;
}

}  // namespace
}  // namespace kavra
