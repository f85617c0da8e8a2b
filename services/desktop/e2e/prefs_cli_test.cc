// The real binary with the preferences file: pause, resume and the upload
// cap from the terminal, honoured by `run` and `once` in other processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

#include "sync/store/config_files.h"
#include "sync/store/prefs.h"
#include "sync/store/proxy_auth.h"
#include "testing/cli_fixture.h"
#include "testing/devserver_fixture.h"
#include "testing/error_matchers.h"
#include "testing/process.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using namespace std::chrono_literals;
using testing::DevServerFixture;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::ProcessResult;
using testing::readFile;
using testing::TempDir;
using testing::waitFor;

// Judges a command by what it leaves behind, the requests the dev server recorded and the bytes on
// disk, as well as by what it prints.
class PrefsCli : public testing::ConnectedCli {
 protected:
  // A pass shows from outside as a manifest POST, so a count that stands still means that no
  // process is syncing.
  size_t manifests() { return server.requestsTo("POST", "/api/desktop/manifest").size(); }
  // The raw text, not the parsed preferences, so tests can check how a key is spelled, that it is
  // absent, or that a damaged file is unchanged.
  std::string prefs() { return readFile(dir.sub("cfg/preferences.json")); }
};

TEST_F(PrefsCli, PauseAndResumeFromAnotherProcessReachARunningRun) {
  // Taken before the first command, so the comparison at the end covers the pauses, the resume and
  // the run together.
  std::string config = readFile(dir.sub("cfg/desktop.json"));
  ProcessResult paused = kavra({"pause"});
  ASSERT_EQ(paused.status, 0) << paused.err;
  EXPECT_EQ(paused.out, "Eşitleme duraklatıldı. Sürdürmek için: kavra-desktop resume\n");
  EXPECT_EQ(testing::modeOf(dir.sub("cfg/preferences.json")), 0600);

  // Started with the pause already in place. 1500 ms spans about fifteen intervals of 100 ms, so a
  // count of zero cannot just mean that no pass was due yet.
  testing::Child run(argv({"run", "--interval", "100ms"}), opts());
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(manifests(), 0u);
  ProcessResult once = kavra({"once"});
  // A paused `once` is not a failure: it exits with 0 and sends nothing.
  EXPECT_EQ(once.status, 0);
  EXPECT_EQ(manifests(), 0u);

  ProcessResult resumed = kavra({"resume"});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(resumed.out, "Eşitleme sürdürülüyor.\n");
  EXPECT_TRUE(waitFor([&] { return manifests() > 0; }, 10s));

  ASSERT_EQ(kavra({"pause", "--for", "1h"}).status, 0);
  std::this_thread::sleep_for(500ms);  // a pass under way finishes
  // Counted only after the wait above, because a pass begun before the pause may still send its
  // manifest.
  size_t before = manifests();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(manifests(), before);

  run.signal(SIGTERM);
  ProcessResult r = run.wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // This must hold for the find and rfind comparison below to mean exactly once: with no
  // occurrence both give npos and compare equal.
  EXPECT_THAT(r.err, HasSubstr("eşitleme duraklatıldı; sürdürmek için: kavra-desktop resume\n"));
  EXPECT_THAT(r.err, HasSubstr("eşitleme sürdürülüyor\n"));
  EXPECT_THAT(r.err, HasSubstr("saatine kadar duraklatıldı\n"));
  // Every message of the pause only once, however many passes it stopped.
  EXPECT_EQ(r.err.find("kavra-desktop resume\n"), r.err.rfind("kavra-desktop resume\n"));
  EXPECT_EQ(readFile(dir.sub("cfg/desktop.json")), config);
}

TEST_F(PrefsCli, PauseForADurationPrintsItsEndAndRejectsBadValues) {
  ProcessResult r = kavra({"pause", "--for", "90m"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The end depends on the clock, so only its shape is checked. MatchesRegex has to match the
  // whole output, so an extra line would fail too.
  EXPECT_THAT(r.out, MatchesRegex("Eşitleme [0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9]{2}:[0-9]{2} "
                                  "saatine kadar duraklatıldı\\. Hemen sürdürmek için: "
                                  "kavra-desktop resume\n"));
  auto p = loadPreferences(dir.sub("cfg/preferences.json"));
  ASSERT_OK(p.err);
  EXPECT_TRUE(p.value.Paused);
  EXPECT_FALSE(p.value.PausedUntil.isZero());

  // Our own words complain in Turkish, with the listing after.
  ProcessResult noUnit = kavra({"pause", "--for", "90"});
  // Status 2 with the option listing answers a duration that cannot be read. The -1h further down
  // is read as a duration, then refused with status 1 and a single line.
  EXPECT_EQ(noUnit.status, 2);
  EXPECT_THAT(noUnit.err, ::testing::StartsWith(
                              "-for için süre anlaşılmadı: \"90\" (ör. 90m, 2h, 1h30m, 2d ya da "
                              "2g: gün)\nkavra-desktop pause seçenekleri:\n"));
  ProcessResult unknown = kavra({"limit", "--hiz", "1MB/s"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_THAT(unknown.err, ::testing::StartsWith("böyle bir seçenek yok: -hiz\n"));
  // Each of these runs while the earlier pause still holds, so pausing again must be accepted as
  // well.
  for (const char* days : {"2d", "2g", "1d12h"}) {
    ProcessResult r = kavra({"pause", "--for", days});
    EXPECT_EQ(r.status, 0) << days << r.err;
  }
  ProcessResult negative = kavra({"pause", "--for", "-1h"});
  EXPECT_EQ(negative.status, 1);
  EXPECT_EQ(negative.err, "süre eksi olamaz\n");
}

TEST_F(PrefsCli, VersionNamesTheProgramAndItsVersion) {
  for (const char* word : {"--version", "version"}) {
    // Run without argv(), so the word is the program's first argument.
    ProcessResult r = testing::runProcess({KAVRA_BINARY, word}, opts());
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, MatchesRegex("kavra-desktop [0-9]+\\.[0-9]+\\.[0-9]+\n"));
  }
}

TEST_F(PrefsCli, LimitSetsShowsAndClearsTheUploadCap) {
  ProcessResult none = kavra({"limit"});
  EXPECT_EQ(none.out, "Yükleme hızı sınırı yok.\n");
  ProcessResult set = kavra({"limit", "--upload", "2MB/s"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "Yükleme hızı sınırı: 2 MB/sn\n");
  EXPECT_EQ(kavra({"limit"}).out, "Yükleme hızı sınırı: 2 MB/sn\n");
  // Units are decimal and the file holds bytes per second: 2 MB/s is 2 x 1,000,000, not 2 x
  // 1,048,576.
  EXPECT_THAT(prefs(), HasSubstr("\"upload_limit\": 2000000"));
  ProcessResult bad = kavra({"limit", "--upload", "fast"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.err, ::testing::StartsWith("hız anlaşılmadı: \"fast\". Bir sayı ve birim "
                                             "yazın, ör. 2MB/s, 500KB/s, 10Mbit/s;"));
  // A bare number could be bytes or bits: refused, with the units shown.
  ProcessResult bare = kavra({"limit", "--upload", "500"});
  EXPECT_EQ(bare.status, 1);
  EXPECT_THAT(bare.err, HasSubstr("kbit, Mbit, Gbit saniyede bit"));
  // 10 Mbit/s is 10,000,000 / 8 = 1,250,000 bytes per second, shown as 1,3 MB with one decimal and
  // a Turkish comma.
  EXPECT_EQ(kavra({"limit", "--upload", "10Mbit/s"}).out, "Yükleme hızı sınırı: 1,3 MB/sn\n");
  // Zero removes the cap instead of stopping uploads, and is the bare number accepted without a
  // unit.
  EXPECT_EQ(kavra({"limit", "--upload", "0"}).out, "Yükleme hızı sınırı kaldırıldı.\n");
}

TEST_F(PrefsCli, LimitMeteredSetsThePauseOnMeteredConnections) {
  ProcessResult on = kavra({"limit", "--metered", "on"});
  EXPECT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(on.out, "Ölçülü (kotalı) bağlantıda eşitleme duraklatılacak.\n");
  EXPECT_THAT(prefs(), HasSubstr("\"pause_on_metered\": true"));
  ProcessResult bad = kavra({"limit", "--metered", "bazen"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "--metered için on ya da off verin, \"bazen\" değil\n");
  // Both at once: the metered choice, then the cap.
  ProcessResult both = kavra({"limit", "--metered", "off", "--upload", "1MB/s"});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(both.out, "Ölçülü (kotalı) bağlantıda da eşitlenecek.\nYükleme hızı sınırı: 1 MB/sn\n");
  // Turning it off takes the key out of the file; it does not store false.
  EXPECT_THAT(prefs(), ::testing::Not(HasSubstr("pause_on_metered")));
}

// Loose on purpose: the cap must slow an upload down, not time it exactly
// (bench/ measures the precise rate).
TEST_F(PrefsCli, TheUploadCapSlowsAnUploadDown) {
  testing::writeSettled(dir.sub("Muhasebe/buyuk.bin"), std::string(1'500'000, 'x'));
  ASSERT_EQ(kavra({"limit", "--upload", "500KB/s"}).status, 0);
  auto start = std::chrono::steady_clock::now();
  ProcessResult r = kavra({"once"});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 0) << r.err;
  // Two files, because the fixture's folder already holds one besides buyuk.bin.
  EXPECT_THAT(r.err, HasSubstr("2 dosya istendi, 2 gönderildi, 0 gönderilemedi"));
  // Process start-up is counted too, but it can only lengthen the time, so a slow machine cannot
  // break this lower bound.
  EXPECT_GE(took, 2s);  // 1.5 MB at 0.5 MB/s is about 3 s
  auto config = loadConfig(dir.sub("cfg/desktop.json"));
  ASSERT_OK(config.err);
  // The server stores files under the folder's ID, which is read from the configuration. The full
  // size shows that the slowed upload arrived whole.
  EXPECT_EQ(server.stored(config.value.folders().at(0).ID, "buyuk.bin").size(), 1'500'000u);
}

TEST_F(PrefsCli, ADamagedFileIsReportedAndNeitherItNorTheConfigurationChanges) {
  testing::writeFile(dir.sub("cfg/preferences.json"), "{ elle bozuldu");
  std::string config = readFile(dir.sub("cfg/desktop.json"));
  ProcessResult r = kavra({"once"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("tercih dosyası okunamadı, varsayılanlar kullanılıyor: "));
  // Exactly one manifest: the defaults do not pause, so the pass still ran.
  EXPECT_EQ(manifests(), 1u);
  EXPECT_EQ(prefs(), "{ elle bozuldu");
  EXPECT_EQ(readFile(dir.sub("cfg/desktop.json")), config);
}

// The user name and password kept belong to the proxy they were given for:
// another address without --user drops them, the same address keeps them.
TEST_F(PrefsCli, ProxySetWithAnotherAddressDropsTheCredentialsKept) {
  // ASSERT_EQ in here returns from the lambda only; after a failure the test itself goes on.
  auto keep = [&](const std::string& address) {
    ProcessResult set = kavra({"proxy", "set", address});
    ASSERT_EQ(set.status, 0) << set.err;
  };
  keep("http://127.0.0.1:3128");
  // Saved after the address is set, so the credentials belong to port 3128 when the next call
  // compares addresses.
  ASSERT_OK(saveProxyAuth(configPath(), {"ayse", "S3cretPw"}));
  keep("127.0.0.1:3128");  // the same address, written otherwise
  EXPECT_EQ(loadProxyAuth(configPath()).value, (ProxyAuth{"ayse", "S3cretPw"}));
  EXPECT_THAT(kavra({"proxy", "show"}).out, HasSubstr("ayse (parola kayıtlı)"));

  // Only the port differs, and that is enough to make it another proxy.
  keep("http://127.0.0.1:3129");
  // No real file has mode -1, so the credentials file itself must be gone, not merely emptied.
  EXPECT_EQ(testing::modeOf(proxyAuthPath(configPath())), -1);
  EXPECT_TRUE(loadProxyAuth(configPath()).value.empty());
  const std::string shown = kavra({"proxy", "show"}).out;
  EXPECT_THAT(shown, HasSubstr("http://127.0.0.1:3129"));
  EXPECT_THAT(shown, ::testing::Not(HasSubstr("ayse")));
}

}  // namespace
}  // namespace kavra
