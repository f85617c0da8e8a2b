#include "base/redact.h"

#include <gtest/gtest.h>

namespace kavra {
namespace {

// The forms a proxy address takes in the environment and in files, the
// password in each.
TEST(RedactAddress, HidesTheUserInformationOfEveryForm) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"http://ayse:S3cretPw@vekil.ofis:3128", "http://***@vekil.ofis:3128"},
      {"ayse:S3cretPw@vekil.ofis:3128", "***@vekil.ofis:3128"},
      {"http://ayse:S3cret Pw@vekil.ofis:3128", "http://***@vekil.ofis:3128"},
      {"ayse:S3cret Pw@vekil.ofis:3128", "***@vekil.ofis:3128"},
      {"foo://ayse:S3cretPw@vekil.ofis:3128", "foo://***@vekil.ofis:3128"},
      {"http://ayse:S3cretPw@vekil.ofis:3128\n", "http://***@vekil.ofis:3128\n"},
      {"ayse:S3cret\nPw@vekil.ofis:3128", "***@vekil.ofis:3128"},
      {" socks5h://ayse@[::1]:1080", " socks5h://***@[::1]:1080"},
      // "@" and "://" inside the password, and a password with "/" or "#"
      // that a parser would take for a path.
      {"http://ayse:a@b://c@vekil:3128", "http://***@vekil:3128"},
      {"ayse:p://w@vekil:3128", "***@vekil:3128"},
      {"http://ayse:pa/ss#1@vekil:3128", "http://***@vekil:3128"},
      {"HTTPS://ayse:x@vekil:3128", "HTTPS://***@vekil:3128"},
      // Harmless: nothing to hide, and nothing changes.
      {"vekil.ofis:3128", "vekil.ofis:3128"},
      {"http://vekil.ofis:3128", "http://vekil.ofis:3128"},
      {"[::1]:3128", "[::1]:3128"},
      {"http://[::1]:3128/", "http://[::1]:3128/"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(hideUserInfo(c.in), c.want);
  }
}

TEST(RedactAddress, SecretsAreTheUserInformationAndItsPartsAsWrittenAndDecoded) {
  EXPECT_EQ(userInfoSecrets("http://ayse:S3cret%20Pw@vekil:3128"),
            (std::vector<std::string>{"ayse:S3cret%20Pw", "ayse:S3cret Pw", "ayse", "S3cret%20Pw",
                                      "S3cret Pw"}));
  EXPECT_EQ(userInfoSecrets("ayse@vekil:3128"), (std::vector<std::string>{"ayse"}));
  EXPECT_TRUE(userInfoSecrets("http://vekil:3128").empty());
}

// libcurl's own words about a proxy, and texts around them.
TEST(RedactText, HidesAddressesInTextAndTheSecretsGivenByValue) {
  struct Case {
    std::string in;
    std::vector<std::string> secrets;
    std::string want;
  };
  const std::vector<std::string> spaced = userInfoSecrets("ayse:S3cret Pw@127.0.0.1:9");
  const std::vector<std::string> broken = userInfoSecrets("ayse:S3cret\nPw@127.0.0.1:9");
  const Case cases[] = {
      {"Unsupported proxy syntax in 'http://ayse:S3cret Pw@127.0.0.1:9'",
       {},
       "Unsupported proxy syntax in 'http://***@127.0.0.1:9'"},
      {"Unsupported proxy syntax in 'ayse:S3cret Pw@127.0.0.1:9'",
       {},
       "Unsupported proxy syntax in '***@127.0.0.1:9'"},
      {"Unsupported proxy scheme for 'foo://ayse:S3cretPw@127.0.0.1:9'",
       {},
       "Unsupported proxy scheme for 'foo://***@127.0.0.1:9'"},
      {"Could not resolve proxy: ayse:S3cretPw@vekil (x)",
       {},
       "Could not resolve proxy: ***@vekil (x)"},
      {"proxy http://ali:gizli@127.0.0.1:3128 used", {}, "proxy http://***@127.0.0.1:3128 used"},
      {"a=\"http://a:b@h1\" b=c:d@h2", {}, "a=\"http://***@h1\" b=***@h2"},
      // A line break in the password: the line before it is hidden by value.
      {"Unsupported proxy syntax in 'ayse:S3cret\nPw@127.0.0.1:9'", broken,
       "Unsupported proxy syntax in '***@127.0.0.1:9'"},
      // The password by value wherever it stands, unquoted spaces and all.
      {"login ayse:S3cret Pw@127.0.0.1:9 refused", spaced, "login ***@127.0.0.1:9 refused"},
      {"Proxy said: bad password S3cret Pw", spaced, "Proxy said: bad password ***"},
      {"CONNECT tunnel failed, response 407", {"ab", ""}, "CONNECT tunnel failed, response 407"},
      // Harmless texts stay as they are.
      {"Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
       {},
       "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server"},
      {"Failed to connect to ::1 port 3128: [::1]:3128",
       {},
       "Failed to connect to ::1 port 3128: [::1]:3128"},
      {"Kavra'nın sunucusu \"@\" @ ' @", {}, "Kavra'nın sunucusu \"@\" @ ' @"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(redactText(c.in, c.secrets), c.want);
  }
}

}  // namespace
}  // namespace kavra
