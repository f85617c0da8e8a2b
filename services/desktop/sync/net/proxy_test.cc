#include "sync/net/proxy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>

#include "sync/store/prefs.h"
#include "sync/store/proxy_auth.h"
#include "testing/error_matchers.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using Env = std::map<std::string, std::string>;

EnvFunc envOf(const Env& vars) {
  return [&vars](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(ProxyRoute, SettingThenEnvironmentThenDesktop) {
  const Env office{{"https_proxy", "http://env.example:3128"},
                   {"http_proxy", "http://plain.example:3128"},
                   {"no_proxy", "intra.example"}};
  const Env none;
  std::vector<std::string> asked;
  DesktopFunc desktop = [&](const std::string& url) -> Expected<std::vector<std::string>> {
    asked.push_back(url);
    return {{"http://desk.example:8080", "direct://"}, {}};
  };
  DesktopFunc noDesktop = [](const std::string&) -> Expected<std::vector<std::string>> {
    return {{}, newError("no portal")};
  };
  struct Case {
    const char* name;
    std::string setting;
    std::string url;
    const Env* env;
    DesktopFunc* desk;
    std::string proxy;
    std::string noProxy;
    std::string labelHas;
  };
  const std::vector<Case> cases = {
      {"own address wins, loopback included", "http://own.example:8888", "http://127.0.0.1:5/a",
       &office, &desktop, "http://own.example:8888", "", "(ayar)"},
      {"none is direct whatever else says", "none", "https://kavra.app/a", &office, &desktop, "",
       "", ""},
      {"https takes https_proxy", "", "https://kavra.app/a", &office, &desktop,
       "http://env.example:3128", "localhost,127.0.0.0/8,::1,intra.example",
       "ortam değişkeni https_proxy"},
      {"http takes http_proxy", "system", "http://kavra.app/a", &office, &desktop,
       "http://plain.example:3128", "localhost,127.0.0.0/8,::1,intra.example", "http_proxy"},
      {"no environment: the desktop", "system", "https://kavra.app/a", &none, &desktop,
       "http://desk.example:8080", "", "masaüstü ayarı"},
      {"desktop never asked for loopback", "", "http://127.0.0.1:9/a", &none, &desktop, "", "", ""},
      {"nor for IPv6 loopback", "", "https://[::1]:9/a", &none, &desktop, "", "", ""},
      {"nor for the rest of 127/8", "", "https://127.0.0.2:9/a", &none, &desktop, "", "", ""},
      {"no desktop: direct", "", "https://kavra.app/a", &none, &noDesktop, "", "", ""},
  };
  for (const Case& c : cases) {
    NetRoute r = resolveRoute(c.setting, c.url, envOf(*c.env), *c.desk);
    EXPECT_EQ(r.proxy, c.proxy) << c.name;
    EXPECT_EQ(r.noProxy, c.noProxy) << c.name;
    EXPECT_NE(r.label.find(c.labelHas), std::string::npos) << c.name << ": " << r.label;
  }
  // Only the one case that reached the desktop asked it.
  EXPECT_EQ(asked, std::vector<std::string>{"https://kavra.app/a"});
}

TEST(ProxyRoute, DesktopAnswersInOrderAndSocksNamed) {
  const Env none;
  auto answer = [](std::vector<std::string> list) {
    return [list](const std::string&) -> Expected<std::vector<std::string>> { return {list, {}}; };
  };
  EXPECT_EQ(resolveRoute("", "https://k.example/", envOf(none), answer({"direct://"})).proxy, "");
  EXPECT_EQ(
      resolveRoute("", "https://k.example/", envOf(none), answer({"socks://s.example:1080"})).proxy,
      "socks5://s.example:1080");
  EXPECT_EQ(resolveRoute("", "https://k.example/", envOf(none),
                         answer({"ftp://x.example", "http://p.example:3128"}))
                .proxy,
            "http://p.example:3128");
}

TEST(ProxyRoute, PasswordsNeverInLabels) {
  for (const char* address : {"http://ali:gizli@env.example:3128", "ali:gizli@env.example:3128",
                              "http://ali:gizli parola@env.example:3128",
                              "foo://ali:gizli@env.example:3128", "ali:gizli\n@env.example:3128"}) {
    const Env env{{"https_proxy", address}};
    NetRoute r = resolveRoute("", "https://kavra.app/", envOf(env), {});
    EXPECT_EQ(r.proxy, address);
    EXPECT_EQ(r.label.find("gizli"), std::string::npos) << r.label;
    EXPECT_NE(r.label.find("***@env.example:3128"), std::string::npos) << r.label;
  }
}

TEST(ProxyAddress, NormalisedOrRefused) {
  const struct {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"vekil.local:3128", "http://vekil.local:3128"},
      {" HTTP://Vekil.local:3128/ ", "http://Vekil.local:3128"},
      {"socks5h://10.0.0.1:1080", "socks5h://10.0.0.1:1080"},
      {"http://[::1]:3128", "http://[::1]:3128"},
      {"http://ali:gizli@vekil.local:3128", nullptr},
      {"ftp://vekil.local", nullptr},
      {"http://vekil.local/yol", nullptr},
      {"http://", nullptr},
      {"http://vek il:1", nullptr},
      // Read as the transport reads it: a port it cannot use is refused here.
      {"vekil.local:port", nullptr},
      {"vekil.local:99999", nullptr},
  };
  for (const auto& c : cases) {
    auto got = normalizeProxyAddress(c.in);
    if (c.out) {
      EXPECT_OK(got.err) << c.in;
      EXPECT_EQ(got.value, c.out) << c.in;
    } else {
      EXPECT_TRUE(got.err) << c.in;
      EXPECT_EQ(got.err.text().find("gizli"), std::string::npos) << got.err.text();
    }
  }
}

TEST(ProxyRoute, FromTheFilesBesideTheConfiguration) {
  testing::TempDir dir;
  const std::string config = dir.sub("Kavra/desktop.json");
  auto route =
      routeFromSettings(config, [](const std::string&) -> Expected<std::vector<std::string>> {
        return {{"direct://"}, {}};
      });
  NetRoute r = route("https://kavra.app/api/desktop/manifest");
  EXPECT_EQ(r.proxy, "");
  EXPECT_EQ(r.user, "");

  Preferences p;
  p.Proxy = "http://127.0.0.1:3128";
  p.CaFile = "/etc/ofis-ca.pem";
  ASSERT_OK(savePreferences(preferencesPath(config), p));
  ASSERT_OK(saveProxyAuth(config, {"ali", "gizli"}));
  EXPECT_EQ(testing::modeOf(proxyAuthPath(config)), 0600);
  r = route("http://127.0.0.1:8080/api/desktop/manifest");
  EXPECT_EQ(r.proxy, "http://127.0.0.1:3128");
  EXPECT_EQ(r.user, "ali");
  EXPECT_EQ(r.password, "gizli");
  EXPECT_EQ(r.extraCaFile, "/etc/ofis-ca.pem");
  EXPECT_EQ(r.label.find("gizli"), std::string::npos);

  // The preferences never hold the credentials; an empty set removes their file.
  EXPECT_EQ(testing::readFile(preferencesPath(config)).find("gizli"), std::string::npos);
  ASSERT_OK(saveProxyAuth(config, {}));
  EXPECT_EQ(testing::modeOf(proxyAuthPath(config)), -1);

  testing::writeFile(proxyAuthPath(config), "{\"user\": 1, \"password\": \"gizli\"}");
  r = route("http://127.0.0.1:8080/");
  EXPECT_TRUE(r.err);
  EXPECT_EQ(r.err.text().find("gizli"), std::string::npos) << r.err.text();
}

TEST(ProxyRoute, ThePolicyWinsUnlessUsersMayChangeTheSetting) {
  using List = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    std::optional<std::string> policyProxy;
    List userMay;
    std::string userProxy;
    std::string want;
    bool fromPolicy;
  } cases[] = {
      {"no policy proxy", std::nullopt, std::nullopt, "http://u:1", "http://u:1", false},
      {"policy sets it, users may not", "p:1", std::nullopt, "http://u:1", "http://p:1", true},
      {"users may and did", "http://p:1", List{{"proxy"}}, "http://u:1", "http://u:1", false},
      {"users may but did not", "http://p:1", List{{"proxy"}}, "", "http://p:1", true},
      {"listed others only", "none", List{{"pause"}}, "http://u:1", "none", true},
  };
  for (const Case& c : cases) {
    Policy pol;
    pol.proxy = c.policyProxy;
    pol.userMayChange = c.userMay;
    Preferences prefs;
    prefs.Proxy = c.userProxy;
    const ProxySettings in = proxySettingsInForce(prefs, pol);
    EXPECT_EQ(in.proxy, c.want) << c.name;
    EXPECT_EQ(in.proxyFromPolicy, c.fromPolicy) << c.name;
    EXPECT_FALSE(in.caFromPolicy) << c.name;
  }
  Policy pol;
  pol.caFile = "/etc/ofis-ca.pem";
  Preferences prefs;
  prefs.CaFile = "/home/ali/ca.pem";
  EXPECT_EQ(proxySettingsInForce(prefs, pol).caFile, "/etc/ofis-ca.pem");
  pol.userMayChange = std::vector<std::string>{"ca_file"};
  EXPECT_EQ(proxySettingsInForce(prefs, pol).caFile, "/home/ali/ca.pem");
}

TEST(ProxyRoute, ThePolicyFileIsReadForEachRequest) {
  testing::TempDir dir;
  const std::string config = dir.sub("Kavra/desktop.json");
  const std::string policy = dir.sub("policy.json");
  auto route = routeFromSettings(
      config,
      [](const std::string&) -> Expected<std::vector<std::string>> {
        return {{}, {}};
      },
      policy);
  Preferences p;
  p.Proxy = "http://127.0.0.1:3128";
  ASSERT_OK(savePreferences(preferencesPath(config), p));
  EXPECT_EQ(route("https://kavra.app/").label, "http://127.0.0.1:3128 (ayar)");
  testing::writeFile(policy, R"({"proxy": "10.0.0.1:8080", "ca_file": "/etc/ofis-ca.pem"})");
  ASSERT_EQ(::chmod(policy.c_str(), 0644), 0);
  NetRoute r = route("https://kavra.app/");
  EXPECT_EQ(r.proxy, "http://10.0.0.1:8080");
  EXPECT_EQ(r.label, "http://10.0.0.1:8080 (yönetici ilkesi)");
  EXPECT_EQ(r.extraCaFile, "/etc/ofis-ca.pem");
  // A damaged policy is left out, as for the passes.
  testing::writeFile(policy, "{");
  EXPECT_EQ(route("https://kavra.app/").proxy, "http://127.0.0.1:3128");
}

}  // namespace
}  // namespace kavra
