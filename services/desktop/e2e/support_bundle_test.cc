// The real binary's support bundle from a connected folder whose file,
// folder and company names are Turkish: searched byte by byte once
// unpacked, it holds no token, no password and, unless --names is given,
// none of the names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// --out replaces a regular file, takes a new name and refuses anything else,
// which is left exactly as it was: a link (/dev/stdout is one), a dangling
// link, a pipe, a folder and, as root, a device (/dev/null's numbers).
TEST_F(SupportBundleTest, OutNamingAnythingButAFileIsRefusedAndLeftAsItIs) {
  const std::string file = dir.sub("eski.tar.gz");
  testing::writeFile(file, "eski");
  testing::ProcessResult replaced = kavra({"support-bundle", "--out", file});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_NE(testing::readFile(file), "eski");

  testing::writeFile(dir.sub("hedef"), "hedef");
  ASSERT_EQ(::symlink(dir.sub("hedef").c_str(), dir.sub("link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.sub("yok").c_str(), dir.sub("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.sub("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.sub("klasor").c_str(), 0700), 0);
  std::vector<std::pair<std::string, mode_t>> cases = {{dir.sub("link"), S_IFLNK},
                                                       {dir.sub("dangling"), S_IFLNK},
                                                       {dir.sub("fifo"), S_IFIFO},
                                                       {dir.sub("klasor"), S_IFDIR}};
  if (::geteuid() == 0) {
    ASSERT_EQ(::mknod(dir.sub("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    cases.push_back({dir.sub("null"), S_IFCHR});
  }
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path);
    testing::ProcessResult r = kavra({"support-bundle", "--out", path});
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr("destek paketi yazılmadı: " + path));
    EXPECT_THAT(r.err, HasSubstr("sıradan bir dosya değil"));
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, type);
    if (type == S_IFCHR) {
      EXPECT_EQ(st.st_rdev, makedev(1, 3));
    }
  }
  EXPECT_EQ(testing::readFile(dir.sub("hedef")), "hedef");
  EXPECT_EQ(testing::namesIn(dir.sub("klasor")), std::vector<std::string>{});
}

}  // namespace
}  // namespace kavra
