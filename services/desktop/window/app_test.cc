// The App against a development server on 127.0.0.1, with a fake chooser and a fake login item.
#include "window/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "base/jsonio.h"
#include "platform/folder_lock.h"
#include "sync/net/client.h"
#include "sync/net/http.h"
#include "sync/store/config_files.h"
#include "sync/store/language.h"
#include "sync/store/proxy_auth.h"
#include "testing/app_access.h"
#include "testing/devserver_fixture.h"
#include "testing/error_matchers.h"
#include "testing/fake_login_item.h"
#include "testing/process.h"
#include "testing/tempdir.h"
#include "window/dispatch.h"

namespace kavra {
namespace {

using ::kavra::testing::DevServerFixture;
using ::kavra::testing::TempDir;
using ::kavra::testing::writeFile;

// Comes from the build, so the expected JSON below is put together from it and holds for whichever
// default server the build names.
const std::string kDefault = KAVRA_DEFAULT_SERVER;
const std::string kExe = "/opt/kavra/kavra-desktop";

using FakeAutostart = testing::FakeLoginItem;

// Gives each test its own directory, development server, agent, login item and App. Passes started
// by Connect and SyncNow run on other threads, so tests synchronise by counting change
// notifications: read the count, act, then wait for an exact number more. The agent's log lines
// and the counter are shared with those threads and guarded by mu_.
class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    agent_.ConfigPath = dir_.sub("conf/desktop.json");
    agent_.Refresh = Duration(0);
    // A client of our own, so that its open connections close with the agent
    // and the server need not wait them out when it stops.
    agent_.HTTP = newCurlClient();
    agent_.Logf = [this](const std::string& line) {
      std::scoped_lock lock(mu_);
      logs_.push_back(line);
    };
    // The App is built only now, after the agent has its paths, client and log. Its login item and
    // executable are replaced at once, so no test registers anything with the system that runs it.
    app_.emplace(agent_);
    app_->autostart = std::make_unique<FakeAutostart>(item_);
    app_->executable = [] { return Expected<std::string>{kExe, {}}; };
    // Runs on whichever thread fires the notification, hence the lock. The counter changes under
    // the same mutex that waitFor sleeps on, so no wake-up is lost.
    app_->setChanged([this] {
      std::scoped_lock lock(mu_);
      ++changes_;
      cv_.notify_all();
    });
  }

  int changes() {
    std::scoped_lock lock(mu_);
    return changes_;
  }
  std::vector<std::string> logs() {
    std::scoped_lock lock(mu_);
    return logs_;
  }
  // Waits until `n` notifications in all have fired (the background passes
  // of SyncNow end with one), then checks that no more come.
  void awaitChanges(int n) {
    // Waits for at least `n`. Destroying the App then joins its threads, so a surplus notification
    // has been counted before the exact comparison. app_ is empty afterwards: a test that goes on
    // must emplace a new App first.
    waitFor(n);
    app_.reset();  // joins every sync-now task
    EXPECT_EQ(changes(), n);
  }

  // Each folder holds exactly one file, which is what tests expecting a file count of 1 rely on.
  std::string makeFolder(const std::string& name) {
    std::filesystem::create_directories(dir_.sub(name));
    writeFile(dir_.sub(name + "/mizan.csv"), "hesap;borç\n100;5\n");
    // Old enough for the scanner, which leaves files still being written alone.
    ::kavra::testing::setModTime(dir_.sub(name + "/mizan.csv"), 1'735'689'600'000'000'000LL);
    return dir_.sub(name);
  }
  // Connects through the App with a fresh code and waits for the end of the
  // pass it starts: a notification for switching start at login on, two for
  // the pass and one per folder that the pass syncs.
  FolderView connect(const std::string& path) {
    // Only an empty server is filled in, so a server that the test has recorded itself stays.
    if (config().Server.empty()) setConfig([&](Config& c) { c.Server = srv_.url(); });
    // Must be read before Connect: the pass runs on another thread and may notify before Connect
    // returns.
    int before = changes();
    bool switches;
    {
      std::scoped_lock lock(item_->mu);
      // Worked out before Connect, which may record the choice itself. The extra notification
      // comes only when no choice is recorded and the fake item will not fail.
      switches = !config().Autostart.has_value() && !item_->setErr;
    }
    auto f = app_->Connect(path, srv_.issueCode());
    EXPECT_OK(f.err);
    if (f.err) return {};
    // Counted from the configuration after Connect, so the new folder is included; revoked folders
    // are left out because a pass reports nothing for them. With a recorded choice, a second
    // folder gives 0 + 2 + 2 = 4 notifications.
    int synced = 0;
    const Config after = config();
    for (const Folder& folder : after.folders()) synced += folder.Revoked ? 0 : 1;
    waitFor(before + (switches ? 1 : 0) + 2 + synced);
    return f.value;
  }
  void waitFor(int n) {
    // The limit turns a missing notification into a failure instead of a hang. The condition is
    // "at least", so a surplus is caught only by awaitChanges.
    std::unique_lock lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(60), [&] { return changes_ >= n; }))
        << "only " << changes_ << " of " << n << " notifications";
  }
  std::string overviewJson() {
    auto o = app_->Overview();
    EXPECT_OK(o.err);
    return encodeOverview(o.value);
  }
  // Reads the file anew on each call, so assertions see what was really stored and not something
  // the App or the agent remembers.
  Config config() {
    auto c = loadConfig(agent_.ConfigPath);
    EXPECT_OK(c.err);
    return c.value;
  }
  // Returns void because ASSERT_OK needs it. A failed assertion leaves only this helper, and the
  // test that called it carries on.
  void setConfig(const std::function<void(Config&)>& fn) {
    ASSERT_OK(agent_.updateConfig([&](Config& c) {
      fn(c);
      return Error();
    }));
  }
  std::vector<std::string> itemCalls() {
    std::scoped_lock lock(item_->mu);
    return item_->calls;
  }

  // Declared before the App, so that they outlive its last pass.
  std::mutex mu_;
  std::condition_variable cv_;
  int changes_ = 0;
  std::vector<std::string> logs_;
  TempDir dir_;
  DevServerFixture srv_;
  // Declared after the server and so destroyed before it, which closes the client's connections
  // before the server stops.
  Agent agent_;
  // Shared by the test and by every fake built from it: the test can steer and inspect the item
  // while the App owns the fake, and a second App sees the same item.
  std::shared_ptr<FakeAutostart::State> item_ = std::make_shared<FakeAutostart::State>();
  // Optional so that a test can destroy the App, joining its passes, and build another over the
  // same agent and files.
  std::optional<App> app_;
};

TEST_F(AppTest, OverviewWithoutFoldersIsAnEmptyList) {
  const std::string want = "{\"server\":\"" + kDefault + "\",\"panel\":\"" + kDefault +
                           "/app\",\"autostart\":false,\"syncing\":false,\"pending\":\"\","
                           "\"folders\":[]}";
  EXPECT_EQ(overviewJson(), want);
  auto viaBridge = dispatch(*app_, "Overview", "[]");
  EXPECT_EQ(viaBridge.value, want);

  // So far there was no configuration file; now there is one with a folder list that is present
  // but empty. Both must encode as [], so the page always gets a list.
  setConfig([](Config& c) { c.Folders = std::vector<Folder>{}; });
  EXPECT_EQ(overviewJson(), want);
  // Reading must not notify: the page reads everything again on a notification, so an Overview
  // that fired one would set off the next.
  EXPECT_EQ(changes(), 0);
}

TEST_F(AppTest, OverviewAutostartIsTheLoginItemAndFalseWhenTheProbeFails) {
  // The recorded choice says off while the item exists, which shows that the answer comes from the
  // item and not from the configuration.
  setConfig([](Config& c) { c.Autostart = false; });
  item_->exists = true;
  EXPECT_TRUE(app_->Overview().value.Autostart);
  item_->probeErr = newError("stat: permission denied");
  auto o = app_->Overview();
  // A failed probe costs only this one field; the rest of the overview still reaches the page.
  EXPECT_OK(o.err);
  EXPECT_FALSE(o.value.Autostart);
}

TEST_F(AppTest, NeverSyncedFolderShowsEmptyFields) {
  setConfig([&](Config& c) {
    c.Server = "https://muhasebe.example";
    c.upsert(Folder{"0b7c1f0e-1111-4222-8333-444455556666", "/data/<Mizan>", "Mizan & Banka",
                    "https://muhasebe.example", "secret-token", "Örnek A.Ş.", false});
  });
  EXPECT_EQ(overviewJson(),
            "{\"server\":\"https://muhasebe.example\",\"panel\":\"https://muhasebe.example/app\","
            "\"autostart\":false,\"syncing\":false,\"pending\":\"\",\"folders\":[{\"id\":"
            "\"0b7c1f0e-1111-4222-8333-444455556666\",\"name\":\"Mizan \\u0026 Banka\",\"path\":"
            "\"/data/\\u003cMizan\\u003e\",\"company\":\"Örnek A.Ş.\",\"revoked\":false,"
            "\"last_run\":\"\",\"files\":0,\"note\":\"\",\"error\":\"\",\"error_text\":\"\","
            "\"over_limit\":0,\"over_limit_text\":\"\"}]}");
}

TEST_F(AppTest, FailedSyncShowsItsErrorUntilTheNextGoodPass) {
  setConfig([](Config& c) { c.Autostart = false; });
  std::string path = makeFolder("Muhasebe");
  FolderView f = connect(path);
  // Three notifications: the pass starts, one folder reports, the pass ends. This also destroys
  // the first App, so what the next one shows about the good pass is read from the files.
  awaitChanges(3);
  app_.emplace(agent_);
  // A new App starts with the system's own login item, so the fake has to be put in again.
  app_->autostart = std::make_unique<FakeAutostart>(item_);

  auto o = app_->Overview().value;
  ASSERT_EQ(o.Folders.size(), 1u);
  EXPECT_EQ(o.Folders[0].Files, 1);
  EXPECT_EQ(o.Folders[0].Note, "geliştirme sunucusu");
  // The shape is checked before the value is compared with the state file, since two empty strings
  // would also be equal.
  EXPECT_TRUE(std::regex_match(o.Folders[0].LastRun, std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d)")))
      << o.Folders[0].LastRun;
  EXPECT_EQ(o.Folders[0].LastRun,
            formatLocalMinute(loadState(statePath(agent_.ConfigPath, f.ID)).LastRun));

  std::filesystem::rename(path, path + ".away");
  // Runs the whole pass on the test's own thread, so its result is in place when the call returns
  // and nothing needs waiting for.
  AppTestAccess::syncAll(*app_);
  o = app_->Overview().value;
  EXPECT_THAT(o.Folders[0].Error, ::testing::StartsWith("klasör okunamadı: "));
  EXPECT_EQ(o.Folders[0].Files, 1);  // the state file is untouched

  std::filesystem::rename(path + ".away", path);
  AppTestAccess::syncAll(*app_);
  EXPECT_EQ(app_->Overview().value.Folders[0].Error, "");
}

// A folder whose machine-wide lock another process holds: the pass leaves
// it and logs who holds it, the card says the same in place of an error,
// and once it is free the card has nothing to say.
TEST_F(AppTest, FolderHeldElsewhereSaysWhoHoldsIt) {
  ASSERT_EQ(::mkdir(dir_.sub("locks").c_str(), 0700), 0);
  // Only the test's own lock directory is used, so locks held by other programs on the machine
  // cannot affect the result.
  agent_.MachineLockDirs = {dir_.sub("locks")};
  const std::string path = makeFolder("Ortak");
  setConfig([&](Config& c) {
    c.Autostart = false;
    c.upsert(Folder{"id-1", path, "Ortak", srv_.url(), "t", "Örnek", false});
  });
  // The test itself plays the other holder, which is why the message below is expected to name
  // this process's ID.
  FolderLock held = FolderLock::tryTake(path, agent_.MachineLockDirs);
  ASSERT_EQ(held.state(), FolderLock::State::Held);

  AppTestAccess::syncAll(*app_);
  // No manifest was posted, so the pass gave the folder up before sending anything about it.
  EXPECT_TRUE(srv_.requestsTo("POST", "/api/desktop/manifest").empty());
  const std::string logged = "Ortak: bu klasörü bu bilgisayarda başka bir işlem gönderiyor ";
  std::string text;
  // The log puts the folder's name in front and the card does not, so "Ortak: " is cut off before
  // the two are compared. With no matching line the text stays empty and the next check fails.
  for (const std::string& line : logs()) {
    if (line.rfind(logged, 0) == 0) text = line.substr(std::string("Ortak: ").size());
  }
  EXPECT_THAT(text, ::testing::HasSubstr("işlem " + std::to_string(::getpid())));
  auto o = app_->Overview().value;
  ASSERT_EQ(o.Folders.size(), 1u);
  EXPECT_EQ(o.Folders[0].ErrorText, text);

  // Assigning an empty lock releases the held one. No pass runs before the next Overview, so the
  // text must follow the lock's present state and not the last pass's result.
  held = FolderLock();
  EXPECT_EQ(app_->Overview().value.Folders[0].ErrorText, "");
}

TEST_F(AppTest, ConnectUsesPendingAndAnExplicitPathClearsIt) {
  setConfig([](Config& c) { c.Autostart = false; });
  std::string first = makeFolder("Bir"), second = makeFolder("İki");
  app_->setPick([&] { return Expected<std::string>{first, {}}; });
  EXPECT_EQ(app_->ChooseFolder().value, first);
  EXPECT_EQ(app_->Overview().value.Pending, first);

  // An empty path stands for the pending one, and the folder is named after the last part of its
  // path.
  FolderView a = connect("");
  EXPECT_EQ(a.Path, first);
  EXPECT_EQ(a.Name, "Bir");
  EXPECT_EQ(app_->Overview().value.Pending, "");

  // A choice is pending once more, so the next Connect has to prefer its explicit path and still
  // clear the pending one.
  ASSERT_OK(app_->ChooseFolder().err);  // pending = first again
  FolderView b = connect(second);
  EXPECT_EQ(b.Path, second);
  EXPECT_EQ(b.Name, "İki");
  EXPECT_EQ(app_->Overview().value.Pending, "");

  // Only the four identifying fields are filled, and no token goes to the page.
  std::string json = encodeFolderView(b);
  EXPECT_EQ(json,
            "{\"id\":\"" + b.ID + "\",\"name\":\"İki\",\"path\":\"" + second + "\",\"company\":\"" +
                b.Company +
                "\",\"revoked\":false,\"last_run\":\"\",\"files\":0,\"note\":\"\","
                "\"error\":\"\",\"error_text\":\"\",\"over_limit\":0,\"over_limit_text\":\"\"}");
  const Config stored = config();
  for (const Folder& f : stored.folders()) {
    // Every string contains the empty string, so an empty token would make the two checks below
    // fail misleadingly; this stops the test first.
    ASSERT_FALSE(f.Token.empty());
    EXPECT_THAT(overviewJson(), ::testing::Not(::testing::HasSubstr(f.Token)));
    EXPECT_THAT(json, ::testing::Not(::testing::HasSubstr(f.Token)));
  }
  EXPECT_EQ(config().folders().size(), 2u);
  EXPECT_EQ(itemCalls().size(), 0u);  // a recorded choice is left alone
  // The first pass gives start, one folder and end, which is 3; the second gives start, two
  // folders and end, which is 4. Choosing a folder adds none.
  awaitChanges(3 + 4);                // the second pass syncs both folders
}

TEST_F(AppTest, FailedConnectKeepsPendingForAnotherCode) {
  std::string path = makeFolder("Banka");
  app_->setPick([&] { return Expected<std::string>{path, {}}; });
  ASSERT_OK(app_->ChooseFolder().err);
  auto f = app_->Connect("", "YANLIS-KOD");
  EXPECT_TRUE(f.err);
  EXPECT_EQ(f.value.ID, "");
  // The chosen folder survives the failure, so the user can enter another code without choosing
  // again.
  EXPECT_EQ(app_->Overview().value.Pending, path);
  EXPECT_EQ(changes(), 0);
}

TEST_F(AppTest, FirstConnectionSwitchesStartAtLoginOnOnlyWithoutAChoice) {
  // No choice is recorded yet, which differs from a recorded off: only then does connecting
  // register the program and store "on".
  FolderView a = connect(makeFolder("A"));
  EXPECT_EQ(itemCalls(), std::vector<std::string>{"on " + kExe});
  EXPECT_EQ(config().Autostart, std::optional<bool>(true));
  EXPECT_TRUE(app_->Overview().value.Autostart);
  awaitChanges(4);  // start at login, pass start, one folder, pass end
}

// The recorded value is optional: an explicit false must be told apart from an absent one, or
// connecting would override the user's choice.
TEST_F(AppTest, RecordedOffStaysOffAfterConnecting) {
  setConfig([](Config& c) { c.Autostart = false; });
  connect(makeFolder("A"));
  EXPECT_EQ(itemCalls().size(), 0u);
  EXPECT_EQ(config().Autostart, std::optional<bool>(false));
  awaitChanges(3);
}

TEST_F(AppTest, FailedSwitchOnIsLoggedAndTriedAgainNextTime) {
  item_->setErr = newError("open /h/Library/LaunchAgents/x.plist: permission denied");
  // The connection succeeds although the login item cannot be written: the failure goes to the log
  // and not to the caller.
  FolderView a = connect(makeFolder("A"));
  EXPECT_FALSE(a.ID.empty());
  EXPECT_THAT(logs(), ::testing::Contains(
                          "otomatik başlatma açılamadı: open /h/Library/LaunchAgents/x.plist: "
                          "permission denied"));
  // The choice stays unrecorded after the failure, and that is what makes the next connection try
  // again.
  EXPECT_EQ(config().Autostart, std::nullopt);

  item_->setErr = Error();
  connect(makeFolder("B"));
  EXPECT_EQ(config().Autostart, std::optional<bool>(true));
  // The fake records the failed attempt as well, so one failure and one success make two calls.
  EXPECT_EQ(itemCalls().size(), 2u);
  awaitChanges(3 + 4 + 1);  // the second pass reports both folders
}

TEST_F(AppTest, EmptyPathWithoutPendingFailsBeforeReadingTheConfiguration) {
  // From here on the configuration cannot be parsed, so whatever needs it must fail, while the
  // checks made before reading it still give their own message.
  writeFile(agent_.ConfigPath, "{ bozuk");
  EXPECT_EQ(app_->Connect("", "K7QM-2XDP").err.text(), "önce klasörü seçin");
  // With a path given, the unreadable configuration is what stops it. That happens before the code
  // is sent, as the empty request list at the end shows.
  EXPECT_TRUE(app_->Connect(makeFolder("A"), "K7QM-2XDP").err);
  EXPECT_TRUE(app_->Overview().err);
  EXPECT_TRUE(app_->Reconnect("x").err);
  EXPECT_TRUE(app_->restoreAutostart());
  EXPECT_EQ(app_->PanelURL(), kDefault + "/app");
  EXPECT_EQ(changes(), 0);
  EXPECT_TRUE(srv_.requests().empty());
}

TEST_F(AppTest, RevokedFolderIsReconnectedUnderItsOwnID) {
  setConfig([](Config& c) { c.Autostart = false; });
  std::string path = makeFolder("Fatura");
  FolderView f = connect(path);
  ASSERT_EQ(srv_.revokeFolder(f.ID), 1);

  // What the page would load on each notification of the pass.
  std::vector<std::pair<bool, std::string>> seen;  // revoked, error
  // Calls back into the App from within the notification, which would deadlock if the App still
  // held mu_ while notifying. `seen` needs no lock because the pass below runs on this thread.
  app_->setChanged([&] {
    auto o = app_->Overview().value;
    seen.emplace_back(o.Folders.at(0).Revoked, o.Folders.at(0).Error);
  });
  AppTestAccess::syncAll(*app_);
  const std::string revoked = errRevoked().text();
  // The three entries are the start, the folder's result and the end. The error is visible as soon
  // as the folder reports, the revoked mark only at the end of the pass.
  EXPECT_EQ(seen, (std::vector<std::pair<bool, std::string>>{
                      {false, ""}, {false, revoked}, {true, revoked}}));

  EXPECT_EQ(app_->Reconnect(f.ID).value, path);
  EXPECT_EQ(app_->Overview().value.Pending, path);
  // Replaced before Connect because that pass runs on another thread, where the old callback would
  // write to the unguarded `seen`.
  app_->setChanged([] {});
  auto again = app_->Connect("", srv_.issueCode());
  ASSERT_OK(again.err);
  // Connecting a path that is already known keeps its ID, so the list below still has one folder
  // and not two.
  EXPECT_EQ(again.value.ID, f.ID);
  // Joins the pass, and the old App's destructor takes its hook off the agent before the new App
  // installs its own.
  app_.reset();
  App fresh(agent_);
  auto o = fresh.Overview().value;
  ASSERT_EQ(o.Folders.size(), 1u);
  EXPECT_FALSE(o.Folders[0].Revoked);
  EXPECT_EQ(o.Folders[0].Error, "");
}

TEST_F(AppTest, ReconnectErrors) {
  std::string path = makeFolder("Bütçe 2025");
  setConfig([&](Config& c) {
    c.upsert(Folder{"id-1", path, "Bütçe 2025", kDefault, "t", "", true});
  });
  EXPECT_EQ(app_->Reconnect("id-2").err.text(), "klasör bağlı değil");
  // The folder is still in the configuration but gone from the disk. Reconnect must notice this
  // and leave nothing pending.
  std::filesystem::remove_all(path);
  EXPECT_EQ(app_->Reconnect("id-1").err.text(), "klasör bu bilgisayarda bulunamadı: Bütçe 2025");
  EXPECT_EQ(app_->Overview().value.Pending, "");
  EXPECT_EQ(changes(), 0);
}

TEST_F(AppTest, ChooseFolder) {
  // Without an installed chooser the call fails with a message of its own.
  EXPECT_EQ(app_->ChooseFolder().err.text(), "klasör seçilemiyor");
  // Captured by reference, so each assignment below changes what the chooser answers next.
  Expected<std::string> next{"/data/a", {}};
  app_->setPick([&] { return next; });
  EXPECT_EQ(app_->ChooseFolder().value, "/data/a");
  next = {"", {}};  // cancelled
  auto cancelled = app_->ChooseFolder();
  EXPECT_EQ(cancelled.value, "");
  EXPECT_OK(cancelled.err);
  next = {"", newError("seçici açılamadı")};
  EXPECT_EQ(app_->ChooseFolder().err.text(), "seçici açılamadı");
  // Neither the cancelled choice nor the failed one replaces the last good one.
  EXPECT_EQ(app_->Overview().value.Pending, "/data/a");
  EXPECT_EQ(changes(), 0);
}

TEST_F(AppTest, RemoveForgetsTheFolderAndItsError) {
  setConfig([](Config& c) { c.Autostart = false; });
  std::string path = makeFolder("A");
  FolderView f = connect(path);
  // Deleting the directory makes the next pass fail, so the folder has an error on its card when
  // it is removed.
  std::filesystem::remove_all(path);
  AppTestAccess::syncAll(*app_);
  ASSERT_NE(app_->Overview().value.Folders.at(0).Error, "");
  int before = changes();

  EXPECT_EQ(app_->Remove("yok").text(), "klasör bağlı değil");
  // An unknown ID changes nothing, so nothing is notified; the successful removal below fires
  // exactly one.
  EXPECT_EQ(changes(), before);
  EXPECT_FALSE(app_->Remove(f.ID));
  EXPECT_EQ(changes(), before + 1);
  EXPECT_EQ(overviewJson().find("\"folders\":[]") != std::string::npos, true);
}

TEST_F(AppTest, ServerAddress) {
  auto bad = app_->SetServer("ftp://kavra.app");
  // Compared with the normaliser's own message, so its wording can change without touching this
  // test.
  EXPECT_EQ(bad.err.text(), normalizeServer("ftp://kavra.app").err.text());
  EXPECT_EQ(config().Server, "");

  auto good = app_->SetServer("  https://muhasebe.example  ");
  ASSERT_OK(good.err);
  EXPECT_EQ(good.value, normalizeServer("  https://muhasebe.example  ").value);
  EXPECT_EQ(config().Server, good.value);
  EXPECT_EQ(app_->PanelURL(), good.value + "/app");
  EXPECT_EQ(app_->Overview().value.Panel, good.value + "/app");
  EXPECT_EQ(changes(), 0);

  // The address comes back even when it cannot be stored.
  writeFile(agent_.ConfigPath, "[");
  auto unstored = app_->SetServer("https://kavra.app");
  // Error and value come back together here, so callers must look at the error and not take a
  // filled value for success.
  EXPECT_TRUE(unstored.err);
  EXPECT_EQ(unstored.value, "https://kavra.app");
}

// What the administrator's policy sets, the window shows and cannot change:
// the page learns which settings are the policy's, and the App refuses
// them as the terminal does.
TEST_F(AppTest, PolicyKeepsItsSettingsFromTheWindow) {
  agent_.PolicyPath = dir_.sub("policy.json");
  writeFile(agent_.PolicyPath,
            R"({"server": "https://kavra.ofis.example", "upload_limit": "1MB/s",
                "user_may_change": ["pause"]})");
  // Sets the mode outright, so that the umask of the test run does not decide it.
  ASSERT_EQ(::chmod(agent_.PolicyPath.c_str(), 0644), 0);

  const std::string settings = app_->Settings();
  // The unit is decimal: 1MB/s becomes 1,000,000 bytes per second, not 1,048,576.
  EXPECT_THAT(settings, ::testing::HasSubstr(R"("upload_limit":1000000)"));
  EXPECT_THAT(settings,
              ::testing::HasSubstr(R"("managed":["server","upload_limit","proxy","ca_file"])"));

  // Both calls run while the list is built, before the loop's first check. Each refusal must name
  // the policy file, so the user can see where the setting comes from.
  for (const Error& err : {app_->SetUploadLimit(0), app_->SetServer("https://kavra.app").err}) {
    EXPECT_THAT(err.text(), ::testing::HasSubstr("yönetici ilkesi belirliyor"));
    EXPECT_THAT(err.text(), ::testing::HasSubstr(agent_.PolicyPath));
  }
  // The refused address was not written to the user's file, while the preferences in force carry
  // the policy's cap.
  EXPECT_EQ(config().Server, "");
  EXPECT_EQ(agent_.preferences().UploadLimit, 1'000'000);
  EXPECT_OK(app_->Pause(Duration(0)));  // left to users
  EXPECT_OK(app_->Resume());

  // Without a policy nothing is the administrator's.
  ::unlink(agent_.PolicyPath.c_str());
  // The same App is asked again, so removing the policy takes effect without a restart.
  EXPECT_THAT(app_->Settings(), ::testing::HasSubstr(R"("managed":[])"));
  EXPECT_OK(app_->SetUploadLimit(0));
}

// The window keeps the proxy as the terminal's `proxy set`, `none` and
// `system` do: the preferences' proxy, the credentials owner-only beside
// them, and the page learns the setting but never the password.
TEST_F(AppTest, SetProxyKeepsWhatTheTerminalKeeps) {
  // Points at a file that does not exist, so a policy installed on the machine running the tests
  // cannot interfere.
  agent_.PolicyPath = dir_.sub("policy.json");  // none
  const std::string authFile = proxyAuthPath(agent_.ConfigPath);
  // The rows run in order on one App and one set of files, and each builds on what the last one
  // left. A refused row repeats the earlier credentials as its expectation, so moving a row
  // changes what its neighbours must expect.
  struct Step {
    std::string mode, address, user, password;
    std::string wantErr;  // part of the error; then nothing changes
    std::string wantProxy;
    ProxyAuth wantAuth;
    std::string wantLine;  // part of Settings' way to the server; "" for any
  };
  const std::string addr = "http://vekil.ofis.example:3128";
  const std::vector<Step> steps = {
      {"address",
       " vekil.ofis.example:3128 ",
       "ayse",
       "gizli parola",
       "",
       addr,
       {"ayse", "gizli parola"},
       addr},
      // Left empty, the password of the same user stays.
      {"address", addr, "ayse", "", "", addr, {"ayse", "gizli parola"}, addr},
      {"address",
       "socks5h://vekil:1080",
       "mehmet",
       "",
       "",
       "socks5h://vekil:1080",
       {"mehmet", ""},
       "socks5h://vekil:1080"},
      {"address", addr, "ayse", "gizli parola", "", addr, {"ayse", "gizli parola"}, addr},
      // The system's proxy keeps the credentials, which go with it too.
      {"system", "yok sayılır", "", "", "", "", {"ayse", "gizli parola"}, ""},
      {"address",
       "ftp://vekil:21",
       "ayse",
       "gizli parola",
       "türü desteklenmiyor",
       "",
       {"ayse", "gizli parola"},
       ""},
      {"address",
       "http://ayse:gizli parola@vekil:3128",
       "",
       "",
       "adrese yazmayın",
       "",
       {"ayse", "gizli parola"},
       ""},
      {"address", "", "", "", "adresi anlaşılmadı", "", {"ayse", "gizli parola"}, ""},
      {"address",
       "ayse:gizli/parola@vekil:3128",
       "",
       "",
       "adresi anlaşılmadı",
       "",
       {"ayse", "gizli parola"},
       ""},
      {"address",
       addr,
       "",
       "gizli parola",
       "kullanıcı adı da verin",
       "",
       {"ayse", "gizli parola"},
       ""},
      {"elle", addr, "", "", "anlaşılamadı", "", {"ayse", "gizli parola"}, ""},
      // No user: no credentials.
      {"address", addr, "", "", "", addr, {}, addr},
      {"address", addr, "ayse", "gizli parola", "", addr, {"ayse", "gizli parola"}, addr},
      // No proxy, so no credentials for one either.
      {"none", "", "", "", "", "none", {}, "doğrudan"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.mode + " " + step.address + " " + step.user);
    const int before = changes();
    const Error err = app_->SetProxy(step.mode, step.address, step.user, step.password);
    if (step.wantErr.empty()) {
      EXPECT_OK(err);
      EXPECT_EQ(agent_.preferences().Proxy, step.wantProxy);
      EXPECT_EQ(changes(), before + 1);
    } else {
      EXPECT_THAT(err.text(), ::testing::HasSubstr(step.wantErr));
      // Every password in the table contains this word, so the check shows that an error never
      // echoes what was typed, even when the credentials were written into the address.
      EXPECT_THAT(err.text(), ::testing::Not(::testing::HasSubstr("gizli")));
    }
    // Checked after refused rows too: a failed call must leave the stored credentials as they
    // were.
    auto auth = loadProxyAuth(agent_.ConfigPath);
    ASSERT_OK(auth.err);
    EXPECT_EQ(auth.value, step.wantAuth);
    struct stat st {};
    if (step.wantAuth.empty()) {
      // Having no credentials means that the file is gone, not that an empty one stays behind.
      EXPECT_NE(::stat(authFile.c_str(), &st), 0);
    } else {
      ASSERT_EQ(::stat(authFile.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    const std::string settings = app_->Settings();
    EXPECT_THAT(settings, ::testing::Not(::testing::HasSubstr("gizli")));
    if (!step.wantLine.empty()) {
      // The expected text has no closing quote, so the label may go on after the address.
      EXPECT_THAT(settings, ::testing::HasSubstr(R"("proxy":")" + step.wantLine));
    }
  }
  const std::string settings = app_->Settings();
  EXPECT_THAT(settings,
              ::testing::HasSubstr(R"("proxy_mode":"none","proxy_address":"","proxy_user":"")"));
  // Leaves an address and credentials in place, so the policy part below has something of the
  // user's to preserve.
  ASSERT_OK(app_->SetProxy("address", addr, "ayse", "gizli parola"));
  EXPECT_THAT(app_->Settings(), ::testing::HasSubstr(R"("proxy_mode":"address","proxy_address":")" +
                                                     addr + R"(","proxy_user":"ayse"})"));

  // The administrator's proxy: the window changes nothing.
  writeFile(agent_.PolicyPath, R"({"proxy": "http://ilke.ofis.example:8080"})");
  ASSERT_EQ(::chmod(agent_.PolicyPath.c_str(), 0644), 0);
  for (const char* mode : {"system", "none", "address"}) {
    // All three modes are refused, even "none" and "system", which would ignore the address.
    const Error err = app_->SetProxy(mode, "http://baska:3128", "", "");
    EXPECT_THAT(err.text(), ::testing::HasSubstr("yönetici ilkesi belirliyor"));
  }
  // The user's own stays in the file, for a day without the policy; the
  // policy's is the one in force.
  EXPECT_EQ(loadPreferences(preferencesPath(agent_.ConfigPath)).value.Proxy, addr);
  EXPECT_EQ(agent_.preferences().Proxy, "http://ilke.ofis.example:8080");
  EXPECT_EQ(loadProxyAuth(agent_.ConfigPath).value, (ProxyAuth{"ayse", "gizli parola"}));
  EXPECT_THAT(app_->Settings(), ::testing::HasSubstr(R"("proxy":"http://ilke.ofis.example:8080)"));
}

TEST_F(AppTest, SetAutostart) {
  // Turning off still calls the fake without an item, which is why "off" is the first recorded
  // call below.
  EXPECT_OK(app_->SetAutostart(false));  // no item: still fine
  EXPECT_EQ(config().Autostart, std::optional<bool>(false));
  EXPECT_EQ(changes(), 1);

  EXPECT_OK(app_->SetAutostart(true));
  EXPECT_EQ(itemCalls(), (std::vector<std::string>{"off", "on " + kExe}));
  EXPECT_EQ(config().Autostart, std::optional<bool>(true));
  EXPECT_EQ(changes(), 2);

  // A program it cannot register changes nothing.
  app_->executable = [] { return Expected<std::string>{"", newError("taşınmamış")}; };
  EXPECT_EQ(app_->SetAutostart(true).text(), "taşınmamış");
  item_->setErr = newError("remove x: busy");
  // The item is changed before the choice is stored. When that first step fails, the recorded
  // choice stays on and nothing is notified.
  EXPECT_EQ(app_->SetAutostart(false).text(), "remove x: busy");
  EXPECT_EQ(config().Autostart, std::optional<bool>(true));
  EXPECT_EQ(changes(), 2);

  // The item changed but the choice could not be stored: notified, error returned.
  item_->setErr = Error();
  writeFile(agent_.ConfigPath, "[");
  // The item is already off when storing the choice fails. The notification still fires, so the
  // page reads the item's real state although the caller gets an error.
  EXPECT_TRUE(app_->SetAutostart(false));
  EXPECT_FALSE(item_->exists);
  EXPECT_EQ(changes(), 3);
}

TEST_F(AppTest, RestoreRenewsOnlyARecordedOn) {
  struct Case {
    std::optional<bool> recorded;
    std::vector<std::string> calls;
  };
  // Covers absent, off and on in turn. Only a recorded on registers the program again; an absent
  // choice must not be taken for one.
  for (const Case& c : std::vector<Case>{{std::nullopt, {}}, {false, {}}, {true, {"on " + kExe}}}) {
    SCOPED_TRACE(c.recorded ? (*c.recorded ? "on" : "off") : "absent");
    item_->calls.clear();
    setConfig([&](Config& cfg) { cfg.Autostart = c.recorded; });
    EXPECT_OK(app_->restoreAutostart());
    EXPECT_EQ(itemCalls(), c.calls);
  }
  EXPECT_EQ(changes(), 0);
}

// Clicks while a pass runs merge into one more pass, however many they are.
TEST_F(AppTest, TenQuickSyncNowsMakeTwoPasses) {
  setConfig([](Config& c) { c.Autostart = false; });
  connect(makeFolder("A"));
  connect(makeFolder("B"));
  // The connecting pass's thread has ended, so the first click starts a pass.
  ASSERT_TRUE(::kavra::testing::waitFor([&] { return !AppTestAccess::syncGoing(*app_); },
                                        std::chrono::seconds(20)));
  int before = changes();
  // Drops the requests of the two connecting passes, so that the count below belongs to the clicks
  // alone.
  srv_.clearRequests();
  // The first click starts a pass. Those that arrive while it runs only ask for one more, so nine
  // of them add a single pass.
  for (int i = 0; i < 10; ++i) app_->SyncNow();
  // The page keeps reading while the passes run.
  for (int i = 0; i < 20; ++i) EXPECT_OK(app_->Overview().err);
  // Two passes of start, two folders and end make 2 × 4 = 8 notifications.
  waitFor(before + 8);
  // The eighth notification ends the second pass, so the flag must be down before it fires; a page
  // loading on it would otherwise go on showing a pass.
  EXPECT_FALSE(app_->Overview().value.Syncing);
  // One manifest per folder and pass: 2 × 2 = 4.
  EXPECT_EQ(srv_.requestsTo("POST", "/api/desktop/manifest").size(), 4u);
  awaitChanges(before + 8);  // each pass: start, two folders, end
}

// The bundle is made in this process (no program is run: there is none),
// in Turkish for support, while the window's English stays English for
// every other thread all along.
TEST_F(AppTest, SupportBundleIsMadeHereAndLeavesTheWindowsLanguageAlone) {
  connect(makeFolder("Muhasebe"));
  // Replaced only after connecting, because the first connection needs the program's path to
  // register the login item.
  app_->executable = [] { return Expected<std::string>{"", newError("program yok")}; };
  startLanguage(Language::English);
  std::atomic<bool> done = false;
  std::atomic<int> looks = 0, turkish = 0;
  std::thread other([&] {
    // The second condition guarantees at least one look, even if the bundle is finished before
    // this thread gets going.
    while (!done || looks == 0) {
      if (std::string(tr("Şimdi eşitle")) != "Sync now") ++turkish;
      ++looks;
    }
  });
  auto made = app_->SupportBundle(dir_.sub("ev"));
  done = true;
  // Joined before the first assertion that can leave the test: destroying a std::thread that is
  // still joinable ends the process.
  other.join();
  EXPECT_EQ(currentLanguage(), Language::English);
  // The language is shared by the whole process, so it is put back before the assertions that may
  // return early.
  setLanguage(Language::Turkish);
  EXPECT_EQ(turkish.load(), 0) << "of " << looks.load();
  ASSERT_OK(made.err);
  EXPECT_EQ(made.value.rfind(dir_.sub("ev/kavra-destek-"), 0), 0u) << made.value;
  // Unpacks every member to standard output, so one search covers the contents of the whole
  // bundle.
  testing::ProcessResult unpacked = testing::runProcess({"/bin/tar", "-xzOf", made.value});
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  EXPECT_THAT(unpacked.out, ::testing::HasSubstr("Kavra destek paketi şunları içerir:"));
  EXPECT_THAT(unpacked.out, ::testing::HasSubstr("[tamam] Yapılandırma"));
  // The connected folder has this name, so the bundle must not carry the names of the user's
  // folders.
  EXPECT_THAT(unpacked.out, ::testing::Not(::testing::HasSubstr("Muhasebe")));
}

TEST_F(AppTest, PassErrorIsLogged) {
  writeFile(agent_.ConfigPath, "{");
  AppTestAccess::syncAll(*app_);
  // The start and the end are notified even when the configuration cannot be read; with no folders
  // known, nothing comes between them.
  EXPECT_EQ(changes(), 2);
  auto lines = logs();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], loadConfig(agent_.ConfigPath).err.text());
  EXPECT_FALSE(app_->Overview().value.Syncing);
}

TEST_F(AppTest, Dispatch) {
  std::string path = makeFolder("A\"<b>");
  // The path holds a quote and angle brackets, so the Reconnect row needs real JSON escaping. The
  // folder is revoked, so the pass at the end has nothing to send.
  setConfig([&](Config& c) { c.upsert(Folder{"id-1", path, "A", kDefault, "t", "", true}); });
  struct Case {
    std::string method, params, want, wantErr;
  };
  std::string quoted;
  appendJsonString(quoted, path);
  // Rows share one App, so order matters: Connect with an empty path must come before Reconnect,
  // which leaves a folder pending. Parameters must be an array of the exact length and types; a
  // wholly empty string counts as []. Names are case-sensitive, and a call without a result
  // answers "null".
  const std::vector<Case> cases = {
      {"Connect", "[\"\",\"K7QM-2XDP\"]", "", "önce klasörü seçin"},
      {"PanelURL", "[]", "\"" + kDefault + "/app\"", ""},
      {"PanelURL", "", "\"" + kDefault + "/app\"", ""},
      {"Reconnect", "[\"id-1\"]", quoted, ""},
      {"Reconnect", "[\"id-9\"]", "", "klasör bağlı değil"},
      {"SetAutostart", "[true]", "null", ""},
      {"SetServer", "[\"https://muhasebe.example\"]", "\"https://muhasebe.example\"", ""},
      {"SetProxy", "[\"none\",\"\",\"\",\"\"]", "null", ""},
      {"SetProxy", "[\"address\",\"vekil:3128\",\"ayse\"]", "", "yanlış argümanlar: SetProxy"},
      {"Remove", "[\"id-9\"]", "", "klasör bağlı değil"},
      {"ChooseFolder", "[]", "", "klasör seçilemiyor"},
      {"Remove", "[]", "", "yanlış argümanlar: Remove"},
      {"Remove", "[\"a\",\"b\"]", "", "yanlış argümanlar: Remove"},
      {"Remove", "[1]", "", "yanlış argümanlar: Remove"},
      {"SetAutostart", "[\"true\"]", "", "yanlış argümanlar: SetAutostart"},
      {"Connect", "[null,\"x\"]", "", "yanlış argümanlar: Connect"},
      {"Overview", "{}", "", "yanlış argümanlar: Overview"},
      {"Overview", "[1]", "", "yanlış argümanlar: Overview"},
      {"SyncNow", "[", "", "yanlış argümanlar: SyncNow"},
      {"overview", "[]", "", "bilinmeyen işlem: overview"},
      {"notify", "[]", "", "bilinmeyen işlem: notify"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.params);
    auto got = dispatch(*app_, c.method, c.params);
    EXPECT_EQ(got.err.text(), c.wantErr);
    EXPECT_EQ(got.value, c.want);
  }
  // The rows refused after SetServer and SetAutostart left the stored values alone.
  EXPECT_EQ(config().Server, "https://muhasebe.example");
  EXPECT_EQ(config().Autostart, std::optional<bool>(true));

  auto o = dispatch(*app_, "Overview", "[]");
  ASSERT_OK(o.err);
  EXPECT_EQ(o.value, overviewJson());
  EXPECT_EQ(dispatch(*app_, "SyncNow", "[]").value, "null");
  // The refused rows, SetServer and Reconnect fire nothing, so the whole table adds only two
  // notifications to those of the pass.
  awaitChanges(1 + 1 + 2);  // SetAutostart, SetProxy, then the pass (its one folder is revoked)
}

}  // namespace
}  // namespace kavra
