// The administrator's policy seen from the terminal: `policy` lists every
// setting with its source, `limit` refuses a locked cap, and a damaged
// policy is reported and left out without stopping anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
}  // namespace kavra
