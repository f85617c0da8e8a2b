// The real binary's support bundle from a connected folder whose file,
// folder and company names are Turkish: searched byte by byte once
// unpacked, it holds no token, no password and, unless --names is given,
// none of the names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "sync/store/config_files.h"
#include "sync/store/prefs.h"
#include "testing/cli_fixture.h"
#include "testing/process.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class SupportBundleTest : public testing::ConnectedCli {
 protected:
  SupportBundleTest() {
    testing::writeFile(dir.sub("Muhasebe/Banka Öztürk/Mart ekstresi Şahin.pdf"),
                       std::string(5000, 'p'));
    server.setCompany("Yılmaz Mali Müşavirlik");
    testing::ProcessResult c = kavra({"connect", "--server", server.url(), "--code",
                                      server.issueCode(), "--folder", dir.sub("Muhasebe")});
    EXPECT_EQ(c.status, 0) << c.err;
    testing::ProcessResult once = kavra({"once"});
    EXPECT_EQ(once.status, 0) << once.err;
    // A preferences file of a later version, with a proxy and its password.
    testing::writeFile(
        preferencesPath(configPath()),
        "{\"paused\": false, \"proxy\": \"http://ali:Gizli-Parola-9@127.0.0.1:3128\","
        " \"proxyPassword\": \"Gizli-Parola-9\"}");
    auto cfg = loadConfig(configPath());
    if (!cfg.err && !cfg.value.folders().empty()) token = cfg.value.folders()[0].Token;
  }

  // The archive's members, unpacked by tar, one after another.
  std::string bundle(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"support-bundle", "--out", dir.sub("destek.tar.gz")};
    args.insert(args.end(), extra.begin(), extra.end());
    testing::ProcessResult r = kavra(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Destek paketi yazıldı: " + dir.sub("destek.tar.gz")));
    EXPECT_THAT(r.out, HasSubstr("doctor.txt"));
    testing::ProcessResult list =
        testing::runProcess({"/bin/tar", "-tzf", dir.sub("destek.tar.gz")});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_THAT(list.out, HasSubstr("kavra-destek/status.json"));
    testing::ProcessResult unpacked =
        testing::runProcess({"/bin/tar", "-xzOf", dir.sub("destek.tar.gz")});
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    return unpacked.out;
  }

  std::string token;
};

TEST_F(SupportBundleTest, HoldsNoTokenNoPasswordAndNoRealName) {
  ASSERT_FALSE(token.empty());
  const std::string all = bundle({});
  EXPECT_THAT(all, HasSubstr("\"uploaded\""));  // the history's records are there
  for (const std::string& secret : {token, std::string("Gizli-Parola-9")}) {
    EXPECT_THAT(all, Not(HasSubstr(secret)));
  }
  for (const std::string& name :
       {std::string("Öztürk"), std::string("Şahin"), std::string("Mart ekstresi"),
        std::string("mizan"), std::string("Muhasebe"), std::string("Yılmaz")}) {
    SCOPED_TRACE(name);
    EXPECT_THAT(all, Not(HasSubstr(name)));
  }
}

TEST_F(SupportBundleTest, WithNamesKeepsTheNamesButNeverTheToken) {
  const std::string all = bundle({"--names"});
  EXPECT_THAT(all, HasSubstr("Banka Öztürk/Mart ekstresi Şahin.pdf"));
  EXPECT_THAT(all, HasSubstr("Yılmaz Mali Müşavirlik"));
  EXPECT_THAT(all, Not(HasSubstr(token)));
  EXPECT_THAT(all, Not(HasSubstr("Gizli-Parola-9")));
}

// Written into the user's documents, the bundle touches nothing but its own
// file there: a file with a name of our temporaries' shape (an editor's
// leftover, an hour old) stays.
TEST_F(SupportBundleTest, TouchesNothingButItsOwnFileInTheFolderItIsWrittenTo) {
  const std::string belgeler = dir.sub("Belgeler");
  const std::string leftover = belgeler + "/teklif.docx.tmp-AbC123";
  testing::writeFile(leftover, "teklif taslağı");
  testing::writeFile(belgeler + "/teklif.docx", "teklif");
  testing::setModTime(leftover, (static_cast<long long>(::time(nullptr)) - 3600) * 1'000'000'000LL);
  testing::ProcessResult r = kavra({"support-bundle", "--out", belgeler + "/destek.tar.gz"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing::readFile(leftover), "teklif taslağı");
  EXPECT_EQ(testing::namesIn(belgeler),
            (std::vector<std::string>{"destek.tar.gz", "teklif.docx", "teklif.docx.tmp-AbC123"}));
}

}  // namespace
}  // namespace kavra
