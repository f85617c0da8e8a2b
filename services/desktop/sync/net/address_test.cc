#include "sync/net/address.h"

#include <gtest/gtest.h>

#include <string>

namespace kavra {
namespace {

TEST(Address, ReadAsTheTransportReadsIt) {
  struct Row {
    std::string text;
    std::string scheme, host, written, hostPort;
    int port;
    std::string rest;
    bool userInfo;
  };
  const Row rows[] = {
      {"https://kavra.app", "https", "kavra.app", "kavra.app", "kavra.app", 0, "", false},
      {"HTTPS://Kavra.App:8443/panel?x=1#y", "https", "Kavra.App", "Kavra.App", "Kavra.App:8443",
       8443, "/panel?x=1#y", false},
      {"http://[::1]:8080/", "http", "[::1]", "::1", "[::1]:8080", 8080, "/", false},
      {"http://ali:gizli@vekil.local:3128", "http", "vekil.local", "vekil.local",
       "vekil.local:3128", 3128, "", true},
      {"http://@vekil.local", "http", "vekil.local", "vekil.local", "vekil.local", 0, "", true},
      // The parser rewrites some hosts: the written one is kept beside.
      {"http://127.1", "http", "127.0.0.1", "127.1", "127.1", 0, "", false},
      {"http://0x7f.1:80", "http", "127.0.0.1", "0x7f.1", "0x7f.1:80", 80, "", false},
      {"http://localhost.:80", "http", "localhost.", "localhost.", "localhost.:80", 80, "", false},
      {"http://h:03128", "http", "h", "h", "h:03128", 3128, "", false},
      {"socks://s.example:1080", "socks", "s.example", "s.example", "s.example:1080", 1080, "",
       false},
      // A host written after "///" is no host as written.
      {"https:///yol", "https", "yol", "", "", 0, "/yol", false},
      {"direct://", "direct", "", "", "", 0, "", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    const std::optional<Address> a = parseAddress(r.text);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->scheme, r.scheme);
    EXPECT_EQ(a->host, r.host);
    EXPECT_EQ(a->written, r.written);
    EXPECT_EQ(a->hostPort, r.hostPort);
    EXPECT_EQ(a->port, r.port);
    EXPECT_EQ(a->rest, r.rest);
    EXPECT_EQ(a->hasUserInfo, r.userInfo);
  }
  EXPECT_EQ(parseAddress("http://ali:gizli@vekil.local:3128")->userInfo, "ali:gizli");

  // No scheme, a port libcurl cannot use, an open bracket, a space, or a
  // byte that would end the text early for the transport.
  for (const std::string& text :
       {std::string("kavra.app"), std::string("kavra.app:8080"), std::string("://kavra.app"),
        std::string("https://kavra.app:port"), std::string("https://kavra.app:99999"),
        std::string("http://[::1:80"), std::string("http://vek il:1"),
        std::string("http://evil\0@localhost", 22), std::string("https://kavra.app/a\x7f")}) {
    EXPECT_FALSE(parseAddress(text).has_value()) << text;
  }

  // Split as written, a password with a space in it is still told apart.
  const std::optional<Address> written = splitAddress("http://ali:gizli parola@vekil:3128/");
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->userInfo, "ali:gizli parola");
  EXPECT_EQ(written->hostPort, "vekil:3128");
  EXPECT_EQ(written->rest, "/");
  EXPECT_FALSE(parseAddress("http://ali:gizli parola@vekil:3128/").has_value());
}

// One rule of which hosts are this computer, for the proxies, the probe and
// doctor; plain http only for its two usual spellings.
TEST(Address, LoopbackAndPlainHttp) {
  const struct {
    const char* host;
    bool loopback;
  } hosts[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"::1", true},
      {"[::1]", true},
      {"[0:0:0:0:0:0:0:1]", true},
      // Names that only look like this computer.
      {"localhost.", false},
      {"a.localhost", false},
      {"127.example", false},
      {"127.0.0.1.", false},
      {"127.1", false},
      {"128.0.0.1", false},
      {"[::2]", false},
      {"::ffff:127.0.0.1", false},
      {"", false},
  };
  for (const auto& h : hosts) EXPECT_EQ(isLoopbackHost(h.host), h.loopback) << h.host;

  const struct {
    const char* text;
    bool allowed;
  } servers[] = {
      {"http://localhost:8080", true}, {"http://127.0.0.1", true},  {"http://LOCALHOST", false},
      {"http://[::1]:8080", false},    {"http://127.0.0.2", false}, {"http://127.1", false},
      {"http://kavra.app", false},
  };
  for (const auto& s : servers) {
    EXPECT_EQ(plainHttpAllowed(*parseAddress(s.text)), s.allowed) << s.text;
  }
}

}  // namespace
}  // namespace kavra
