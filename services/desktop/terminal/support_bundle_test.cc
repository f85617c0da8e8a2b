#include "terminal/support_bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kavra {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(Pseudonyms, ReplaceWholeNamesAlikeEverywhereAndNothingInsideOtherWords) {
  Pseudonyms p("anahtar");
  p.addName("Öztürk Ltd", "klasor");
  p.addPath("Banka/Mart \"son\".pdf");
  p.addPath("ab/cd.txt");
  const std::string out = p.apply(
      "Öztürk Ltd · Banka/Mart \"son\".pdf: hata\n"
      "{\"path\":\"Banka/Mart \\\"son\\\".pdf\",\"name\":\"Öztürk Ltd\"}\n"
      "Öztürk Ltd2 BankaX ab/cd.txt Banka\n");
  EXPECT_THAT(out, Not(HasSubstr("Öztürk Ltd ")));
  EXPECT_THAT(out, Not(HasSubstr("Mart")));
  // A longer word holding a name is left alone, and elements under three
  // bytes stay.
  EXPECT_THAT(out, HasSubstr("Öztürk Ltd2 BankaX ab/"));
  // The same name gets the same pseudonym, with its extension.
  Pseudonyms again("anahtar");
  again.addPath("Banka/Mart \"son\".pdf");
  const std::string once = again.apply("Banka/Mart \"son\".pdf");
  EXPECT_THAT(once, ::testing::MatchesRegex("ad-[0-9a-f]{8}/ad-[0-9a-f]{8}\\.pdf"));
  EXPECT_THAT(out, HasSubstr(once + ": hata"));
  EXPECT_THAT(out, HasSubstr("\"path\":\"" + once + "\""));
  // Another key, other pseudonyms.
  Pseudonyms other("başka");
  other.addPath("Banka/Mart \"son\".pdf");
  EXPECT_NE(other.apply("Banka/Mart \"son\".pdf"), once);
}

TEST(RedactSecrets, HidesSecretValuesAndUrlPasswordsOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"token": "abc", "server": "https://kavra.app"})",
       R"({"token": "[gizlendi]", "server": "https://kavra.app"})"},
      {R"({"proxyPassword":"p\"w"})", R"({"proxyPassword":"[gizlendi]"})"},
      {R"({"Parola": "x", "paused": false})", R"({"Parola": "[gizlendi]", "paused": false})"},
      {"proxy http://ali:s3cr3t@127.0.0.1:3128 used", "proxy http://***@127.0.0.1:3128 used"},
      {"proxy ali:s3cr3t@127.0.0.1:3128 used", "proxy ***@127.0.0.1:3128 used"},
      {"in 'ali:s3 cr3t@127.0.0.1:3128'", "in '***@127.0.0.1:3128'"},
      {"https://kavra.app/api", "https://kavra.app/api"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(redactSecrets(c.in), c.want);
  }
}

}  // namespace
}  // namespace kavra
