// The administrator's policy seen from the terminal: `policy` lists every
// setting with its source, `limit` refuses a locked cap, and a damaged
// policy is reported and left out without stopping anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/cli_fixture.h"

namespace kavra {
namespace {

using ::testing::HasSubstr;

class PolicyCli : public testing::ConnectedCli {
 protected:
  testing::ProcessResult withPolicy(std::vector<std::string> args) {
    testing::ProcessOptions o = opts();
    o.env["KAVRA_DESKTOP_POLICY"] = dir.sub("policy.json");
    return testing::runProcess(argv(std::move(args)), o);
  }
  void writePolicy(const std::string& text) {
    testing::writeFile(dir.sub("policy.json"), text);
    ASSERT_EQ(::chmod(dir.sub("policy.json").c_str(), 0644), 0);
  }
};

TEST_F(PolicyCli, PolicyShowsEverySettingAndWhereItComesFrom) {
  auto none = withPolicy({"policy"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_THAT(none.out, HasSubstr("İlke dosyası: " + dir.sub("policy.json") + " (yok)\n"));
  EXPECT_THAT(none.out, HasSubstr("sunucu: " + server.url() + " (kullanıcı ayarı)\n"));
  EXPECT_THAT(none.out, HasSubstr("yükleme hızı sınırı: yok (varsayılan)\n"));

  writePolicy(R"({"upload_limit": "2MB/s", "upload_limit_hours": "00:00-24:00",
                  "proxy": "http://vekil.ofis:3128", "user_may_change": ["pause"]})");
  auto set = withPolicy({"policy"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_THAT(set.out, HasSubstr("yükleme hızı sınırı: 2 MB/sn, 00:00-24:00 saatlerinde (şu anda "
                                 "geçerli) (yönetici ilkesi; kullanıcı değiştiremez)\n"));
  EXPECT_THAT(set.out, HasSubstr("vekil sunucu (proxy): http://vekil.ofis:3128 (yönetici ilkesi; "
                                 "kullanıcı değiştiremez)\n"));
  EXPECT_THAT(set.out, HasSubstr("duraklatma: yok (varsayılan)\n"));
  EXPECT_THAT(set.out, HasSubstr("sertifika yetkilisi (CA): sistemin (varsayılan; kullanıcı "
                                 "değiştiremez)\n"));

  auto limit = withPolicy({"limit", "--upload", "5MB/s"});
  EXPECT_EQ(limit.status, 1);
  EXPECT_THAT(limit.err, HasSubstr("yükleme hızı sınırı ayarını yönetici ilkesi belirliyor"));
  EXPECT_EQ(withPolicy({"pause"}).status, 0);  // left to users

  // A key of a newer version: said, and the rest holds.
  writePolicy(R"({"upload_limit": "2MB/s", "gelecek_ayar": true})");
  auto newer = withPolicy({"policy"});
  EXPECT_THAT(newer.out, HasSubstr("tanımadığı ayarlar yok sayıldı: gelecek_ayar"));
  EXPECT_THAT(newer.out, HasSubstr("yükleme hızı sınırı: 2 MB/sn (şu anda geçerli)"));

  writePolicy("{\"upload_limit\": ");
  auto damaged = withPolicy({"policy"});
  ASSERT_EQ(damaged.status, 0) << damaged.err;
  EXPECT_THAT(damaged.out, HasSubstr(" (bozuk, yok sayılıyor: "));
  EXPECT_THAT(damaged.out, HasSubstr("yükleme hızı sınırı: yok (varsayılan)\n"));
  EXPECT_EQ(withPolicy({"limit", "--upload", "5MB/s"}).status, 0);
  auto once = withPolicy({"resume"});
  EXPECT_EQ(once.status, 0) << once.err;
  auto pass = withPolicy({"once"});
  EXPECT_EQ(pass.status, 0) << pass.err;
  EXPECT_THAT(pass.err, HasSubstr("yönetici ilkesi okunamadı, yok sayılıyor"));
}

// `policy`, `proxy show` and `status --json` tell the same proxy, authority
// and cap: the policy's over a user's own, and the environment's proxy when
// nothing else is set.
TEST_F(PolicyCli, PolicyProxyShowAndStatusAgree) {
  testing::writeFile(dir.sub("cfg/preferences.json"),
                     R"({"proxy": "http://kendi:3128", "ca_file": "/home/ayse/ca.pem"})");
  writePolicy(R"({"proxy": "http://vekil.ofis:3128", "ca_file": "/etc/ssl/ofis.pem",
                  "upload_limit": "2MB/s"})");
  auto policy = withPolicy({"policy"});
  auto show = withPolicy({"proxy", "show"});
  auto json = withPolicy({"status", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_THAT(policy.out, HasSubstr("vekil sunucu (proxy): http://vekil.ofis:3128 (yönetici"));
  EXPECT_THAT(policy.out, HasSubstr("sertifika yetkilisi (CA): /etc/ssl/ofis.pem (yönetici"));
  EXPECT_THAT(show.out, HasSubstr("(geçerli olan): http://vekil.ofis:3128\n"));
  EXPECT_THAT(show.out, HasSubstr("(geçerli olan): /etc/ssl/ofis.pem\n"));
  EXPECT_THAT(json.out, HasSubstr(R"("upload_limit":2000000,"proxy":"http://vekil.ofis:3128")"));
  EXPECT_THAT(json.out, HasSubstr(R"("ca_file":"/etc/ssl/ofis.pem")"));

  // The user's own where the policy leaves them to the user; the way to
  // the server from the environment, the same in all three.
  writePolicy("{}");
  testing::writeFile(dir.sub("cfg/preferences.json"), R"({"ca_file": "/home/ayse/ca.pem"})");
  // A server away from this machine: loopback never goes through a proxy.
  std::string config = testing::readFile(configPath());
  for (size_t at; (at = config.find(server.url())) != std::string::npos;) {
    config.replace(at, server.url().size(), "https://kavra.ofis.example");
  }
  testing::writeFile(configPath(), config);
  testing::ProcessOptions o = opts();
  o.env["KAVRA_DESKTOP_POLICY"] = dir.sub("policy.json");
  o.env["https_proxy"] = "http://ortam.ofis:8080";
  o.env["no_proxy"] = "";
  const std::string label = "http://ortam.ofis:8080 (ortam değişkeni https_proxy)";
  policy = testing::runProcess(argv({"policy"}), o);
  show = testing::runProcess(argv({"proxy", "show"}), o);
  json = testing::runProcess(argv({"status", "--json"}), o);
  EXPECT_THAT(policy.out, HasSubstr("sunucuya giden yol: " + label + "\n"));
  EXPECT_THAT(policy.out,
              HasSubstr("sertifika yetkilisi (CA): /home/ayse/ca.pem (kullanıcı ayarı"));
  EXPECT_THAT(show.out, HasSubstr(": " + label + "\n"));
  EXPECT_THAT(json.out,
              HasSubstr(R"("proxy_route":")" + label + R"(","ca_file":"/home/ayse/ca.pem")"));
}

// The policy binds every user but root: another user cannot point the
// program at a policy of their own (a missing file, or one they wrote) to
// lift the administrator's locks.
TEST(PolicyPath, OnlyRootMayMoveThePolicy) {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root (to act as a second user) and setpriv";
  }
  testing::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  testing::writeFile(dir.sub("own-policy.json"), R"({"user_may_change": ["pause"]})");
  ASSERT_EQ(::chown(dir.sub("own-policy.json").c_str(), 65534, 65534), 0);
  const testing::ProcessOptions opts{
      {{"HOME", dir.path()}, {"KAVRA_DESKTOP_POLICY", dir.sub("own-policy.json")}},
      {"XDG_CONFIG_HOME"},
      dir.path()};
  auto asOther = testing::runProcess({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                      "--clear-groups", KAVRA_BINARY, "policy"},
                                     opts);
  EXPECT_EQ(asOther.status, 0) << asOther.err;
  EXPECT_THAT(asOther.out, HasSubstr("İlke dosyası: /etc/kavra-desktop/policy.json"));
  auto asRoot = testing::runProcess({KAVRA_BINARY, "policy"}, opts);
  EXPECT_EQ(asRoot.status, 0) << asRoot.err;
  EXPECT_THAT(asRoot.out, HasSubstr("İlke dosyası: " + dir.sub("own-policy.json")));
}

}  // namespace
}  // namespace kavra
