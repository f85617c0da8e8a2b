/*
 * Drives a WindowForm with an Agent on a temporary directory and a fake window that writes down
 * what it is told. A test usually builds the form, takes its settings, calls startUp and then runs
 * menu actions or page calls as the window would. Their effects are read from two records in the
 * fake, one for window operations and one for the tray and notices, or from the files on disk. The
 * background loop runs on its own thread, so tests wait for what it reports with a time limit, and
 * many start paused with an hour between passes to keep it quiet.
 */
#include "window/window_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "sync/net/client.h"
#include "testing/app_access.h"
#include "testing/error_matchers.h"
#include "testing/fake_login_item.h"
#include "testing/scoped.h"
#include "testing/tempdir.h"
#include "window/window.h"

namespace kavra {
namespace {

// Records what the form asks of the window.
class FakeShell : public Shell {
 public:
  Error run(const WindowSettings&) override { return Error(); }
  // Window operations go to calls_, tray states and notices to presence_. The loop's thread may
  // change the tray at any time, and kept apart those entries cannot disturb a test that compares
  // calls() exactly.
  void emit(const std::string& name) override { record("emit " + name); }
  void eval(const std::string& script) override { record("eval " + script); }
  void reload() override { record("reload"); }
  void show() override { record("show"); }
  void hide() override { record("hide"); }
  void unminimise() override { record("unminimise"); }
  void quit() override { record("quit"); }
  Expected<std::string> chooseFolder(const std::string& title) override {
    record("choose " + title);
    // Answers at once, so a test may call it on its own thread with no UI thread running.
    return {chosen, Error()};
  }
  void setTray(TrayState state) override {
    static const char* names[] = {"idle", "syncing", "attention", "paused"};
    std::scoped_lock l(mu_);
    presence_.push_back(std::string("tray ") + names[static_cast<int>(state)]);
    changed_.notify_all();
  }
  void languageChanged() override { record("language changed"); }
  void sendNotice(const Notice& n) override {
    std::scoped_lock l(mu_);
    // The body is left out: it can hold a path or an error text, and tests match the whole entry.
    presence_.push_back("notice " + n.id + " " + n.title);
    changed_.notify_all();
  }

  std::vector<std::string> calls() {
    // Returns a copy taken under the lock, as another thread may append while the test compares.
    std::scoped_lock l(mu_);
    return calls_;
  }
  // What the tray and the notifications were told, in order.
  std::vector<std::string> presence() {
    std::scoped_lock l(mu_);
    return presence_;
  }
  // Waits (bounded) until the tray or a notice was told `what`; forgets
  // everything told until then.
  bool waitFor(const std::string& what) {
    // Entries are used up, so waits in a row check the order too: with "tray syncing", "tray idle"
    // recorded, waiting for the first leaves the second for the next wait. When `what` is missing
    // nothing is erased, and the time limit turns a hang into a false result.
    std::unique_lock l(mu_);
    return changed_.wait_for(l, std::chrono::seconds(20), [&] {
      auto it = std::find(presence_.begin(), presence_.end(), what);
      if (it == presence_.end()) return false;
      presence_.erase(presence_.begin(), it + 1);
      return true;
    });
  }
  std::string chosen = "/home/ayşe/Muhasebe";

 private:
  void record(std::string call) {
    std::scoped_lock l(mu_);
    calls_.push_back(std::move(call));
  }
  // Guards both lists; changed_ is signalled for presence_ alone, since no test waits for calls_.
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::vector<std::string> presence_;
};

// An agent whose log lines a test can wait for.
class WindowFormTest : public ::testing::Test {
 protected:
  WindowFormTest() {
    // The preferences.json that tests write lies beside this file, in the same Kavra directory.
    agent.ConfigPath = dir.sub("Kavra/desktop.json");
    agent.Logf = [this](const std::string& m) {
      // Log lines come from the test's thread and from the loop's.
      std::scoped_lock l(mu);
      logs.push_back(m);
      logged.notify_all();
    };
  }
  // Waits (bounded) until a log line starting with `prefix` has been written.
  bool waitForLog(const std::string& prefix) {
    std::unique_lock l(mu);
    return logged.wait_for(l, std::chrono::seconds(20), [&] {
      for (const std::string& line : logs) {
        // rfind with position 0 can match at the start only, which makes it a prefix test.
        if (line.rfind(prefix, 0) == 0) return true;
      }
      return false;
    });
  }
  // Counts the lines since the fixture was made, not since the call.
  bool waitForLogs(size_t n) {
    std::unique_lock l(mu);
    return logged.wait_for(l, std::chrono::seconds(20), [&] { return logs.size() >= n; });
  }
  // Installed after the form's own pass hook: the background loop's first
  // pass, which finds the agent paused, can then be waited for, so that it
  // cannot run late, between a test's own steps.
  void seePausedPasses() {
    // Call it after the form is built, whose constructor sets OnPass, and before startUp, when no
    // loop is reading the hook yet. The form's own hook runs first, so a counted pass has already
    // reached the tray.
    agent.OnPass = [this, form = agent.OnPass](PassEvent e) {
      form(e);
      std::scoped_lock l(mu);
      if (e == PassEvent::Paused) ++pausedPasses;
      logged.notify_all();
    };
  }
  bool waitForPausedPass() {
    std::unique_lock l(mu);
    // The count is not reset, so this stays true after the first paused pass.
    return logged.wait_for(l, std::chrono::seconds(20), [&] { return pausedPasses > 0; });
  }
  static const MenuItem& item(const std::vector<MenuItem>& items, const std::string& label) {
    for (const MenuItem& i : items) {
      if (i.label == label) return i;
    }
    // There is no item to refer to, so a wrong label ends the test with its name. The reference
    // returned otherwise points into `items`, which has to stay alive.
    throw std::runtime_error("no menu item " + label);
  }
  static const MenuItem& item(WindowSettings& s, const std::string& label) {
    // Looks in the first menu alone; help and tray items go through the overload above.
    return item(s.menu.menus.at(0).items, label);
  }

  testing::TempDir dir;
  // Forms are local to the test bodies, so their loop has been joined before the agent and the
  // shell here are destroyed.
  Agent agent;
  FakeShell shell;
  std::mutex mu;
  std::condition_variable logged;
  std::vector<std::string> logs;
  int pausedPasses = 0;
};

TEST_F(WindowFormTest, StartsHiddenOnlyWhenAskedAndEveryItemActs) {
  WindowForm form(agent);
  // Settings can be taken more than once from one form, and without a start-up.
  EXPECT_TRUE(form.settings(true).hidden);
  WindowSettings s = form.settings(false);
  EXPECT_FALSE(s.hidden);
  ASSERT_EQ(s.menu.menus.size(), 2u);
  EXPECT_EQ(s.menu.menus[1].title, "Yardım");
  std::vector<MenuItem> all = s.menu.menus[0].items;
  all.insert(all.end(), s.menu.menus[1].items.begin(), s.menu.menus[1].items.end());
  all.insert(all.end(), s.trayMenu.begin(), s.trayMenu.end());
  // An item with neither an action nor the separator mark would do nothing when clicked.
  for (const MenuItem& i : all) EXPECT_TRUE(i.separator || i.action) << i.label;
  // Each shortcut is one key of its own.
  std::vector<std::string> keys;
  for (const MenuItem& i : s.menu.menus[0].items) {
    if (i.key.empty()) continue;
    EXPECT_EQ(i.key.size(), 1u) << i.label;
    // The shortcuts share one modifier, so two items with the same key would collide.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), i.key), 0) << i.label;
    keys.push_back(i.key);
  }
  // Pausing is offered while passes run, resuming while they are paused.
  for (const auto* items : {&s.menu.menus[0].items, &s.trayMenu}) {
    EXPECT_EQ(item(*items, "1 saat duraklat").when, MenuItem::When::Running);
    EXPECT_EQ(item(*items, "Sürdür").when, MenuItem::When::Paused);
  }
  // The page's calls reach the App.
  auto panel = s.bind("PanelURL", "[]");
  ASSERT_OK(panel);
  // The result is JSON, hence the quotes. No configuration file exists, so the address is the
  // default server's.
  EXPECT_EQ(panel.value, "\"" + std::string(defaultServer) + "/app\"");
  EXPECT_EQ(s.bind("Nope", "[]").err.text(), "bilinmeyen işlem: Nope");
}

TEST_F(WindowFormTest, TheHelpMenuOpensTheHistoryAndWritesASupportBundle) {
  // Paused, with an hour between passes, so the loop syncs nothing while the menu is tried.
  testing::writeFile(dir.sub("Kavra/preferences.json"), R"({"paused": true})");
  WindowForm form(agent);
  form.interval = std::chrono::hours(1);
  WindowSettings s = form.settings(false);
  form.startUp(shell);
  ASSERT_TRUE(shell.waitFor("tray paused"));
  item(s.menu.menus.at(1).items, "Geçmiş").action();
  // (Other calls may come between: the window keeps reading the files that
  // other processes change.)
  const std::vector<std::string> calls = shell.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      "eval window.location.href = \"kavra://app/history.html\";"),
            calls.end());
  // The bundle goes into the home folder; where it cannot be written, the
  // notice says so.
  testing::writeFile(dir.sub("dosya"), "");
  {
    // "dosya" is a plain file, so no directory can exist below it and the write fails. The thread
    // reads HOME itself, so the variable must stay set until its notice has come.
    testing::ScopedEnv home("HOME", dir.sub("dosya/ev").c_str());
    item(s.menu.menus.at(1).items, "Destek paketi oluştur").action();
    EXPECT_TRUE(shell.waitFor("notice kavra-support-bundle Destek paketi yazılamadı"));
  }
  {
    testing::ScopedEnv home("HOME", dir.sub("ev").c_str());
    // Not ignored as a second request: the flag was cleared before the first notice, which the
    // test has already seen.
    item(s.menu.menus.at(1).items, "Destek paketi oluştur").action();
    EXPECT_TRUE(shell.waitFor("notice kavra-support-bundle Destek paketi hazır"));
  }
  std::vector<std::string> written;
  for (const auto& e : std::filesystem::directory_iterator(dir.sub("ev"))) {
    written.push_back(e.path().filename().string());
  }
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].rfind("kavra-destek-", 0), 0u) << written[0];
  form.shutDown();
}

TEST_F(WindowFormTest, AChosenLanguageIsKeptBesideThePauseAndShownAtOnce) {
  testing::writeFile(dir.sub("Kavra/preferences.json"), R"({"paused": true})");
  WindowForm form(agent);
  form.interval = std::chrono::hours(1);
  WindowSettings s = form.settings(false);
  EXPECT_EQ(s.language, Language::Turkish);
  ASSERT_TRUE(s.chooseLanguage);
  form.startUp(shell);
  // Runs on the test's thread, so the file and the language can be checked right after it, with no
  // wait.
  s.chooseLanguage(Language::English);
  EXPECT_EQ(currentLanguage(), Language::English);
  // The whole text is compared: "paused" has survived the change, and upload_limit, absent from
  // the file before, is written out as 0.
  EXPECT_EQ(testing::readFile(dir.sub("Kavra/preferences.json")),
            "{\n  \"paused\": true,\n  \"upload_limit\": 0,\n  \"language\": \"en\"\n}");
  // Also puts things back: the current language belongs to the process, and other tests compare
  // Turkish texts.
  s.chooseLanguage(Language::Turkish);
  EXPECT_EQ(currentLanguage(), Language::Turkish);
  EXPECT_NE(testing::readFile(dir.sub("Kavra/preferences.json")).find("\"language\": \"tr\""),
            std::string::npos);
  const std::vector<std::string> calls = shell.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "language changed"), 2);
  form.shutDown();
}

// The window is painted before the page is: in the page's own (light)
// background colour, so that nothing flashes as the page appears.
TEST_F(WindowFormTest, PaintsThePagesBackgroundColour) {
  const std::string css = testing::readFile(std::string(KAVRA_FRONTEND) + "/app.css");
  // Takes the first --bg in the stylesheet, so the light value has to stand before any other.
  const size_t at = css.find("--bg: #");
  ASSERT_NE(at, std::string::npos);
  // "--bg: #" is 7 characters long, so the six digits start at at + 7. "f7f8f8" gives 247, 248,
  // 248.
  const std::string hex = css.substr(at + 7, 6);
  WindowForm form(agent);
  WindowSettings::Rgba bg = form.settings(false).background;
  EXPECT_EQ(std::vector<int>({bg.r, bg.g, bg.b, bg.a}),
            std::vector<int>({std::stoi(hex.substr(0, 2), nullptr, 16),
                              std::stoi(hex.substr(2, 2), nullptr, 16),
                              std::stoi(hex.substr(4, 2), nullptr, 16), 255}))
      << "--bg: #" << hex;
}

TEST_F(WindowFormTest, TheTrayMenuShowsSyncsAndQuits) {
  // Paused before the start, so that the background loop stays out of the way.
  testing::writeFile(dir.sub("Kavra/preferences.json"), R"({"paused": true})");
  WindowForm form(agent);
  WindowSettings s = form.settings(false);
  form.interval = std::chrono::hours(1);
  form.startUp(shell);
  EXPECT_TRUE(shell.waitFor("tray paused"));
  item(s.trayMenu, "Klasörleri göster").action();
  item(s.trayMenu, "Çıkış").action();
  // Compared whole, so the order counts: the window is restored before it is shown.
  EXPECT_EQ(shell.calls(), std::vector<std::string>({"unminimise", "show", "quit"}));
  form.shutDown();
}

TEST_F(WindowFormTest, TheMenuBarPausesResumesAndSyncs) {
  // Seconds times 10^9 gives nanoseconds, here 1.8 * 10^18, which fits in 64 bits. The clock
  // stands still, so the end of the pause can be compared exactly.
  const int64_t now = 1'800'000'000LL * 1'000'000'000;
  agent.Now = [&] { return Time::fromUnixNanos(now); };
  testing::writeFile(dir.sub("Kavra/preferences.json"), R"({"paused": true})");
  WindowForm form(agent);
  form.interval = std::chrono::hours(1);
  WindowSettings s = form.settings(false);
  std::vector<MenuItem>& menu = s.menu.menus[0].items;
  seePausedPasses();
  form.startUp(shell);
  ASSERT_TRUE(shell.waitFor("tray paused"));
  // Without this wait the first pass could come after the resume below, find nothing paused and
  // add tray states of its own.
  ASSERT_TRUE(waitForPausedPass());
  item(menu, "Sürdür").action();
  // With no folders configured the pass has nothing to sync, and the tray goes back to idle.
  EXPECT_TRUE(shell.waitFor("tray syncing"));
  EXPECT_TRUE(shell.waitFor("tray idle"));
  item(menu, "Şimdi eşitle").action();
  EXPECT_TRUE(shell.waitFor("tray syncing"));
  EXPECT_TRUE(shell.waitFor("tray idle"));
  item(menu, "1 saat duraklat").action();
  EXPECT_TRUE(shell.waitFor("tray paused"));
  auto paused = loadPreferences(dir.sub("Kavra/preferences.json"));
  // One hour is 3600 * 10^9 nanoseconds after the fixed clock.
  EXPECT_EQ(paused.value.PausedUntil.unixNanos(), now + 3600LL * 1'000'000'000);
  form.shutDown();
}

TEST_F(WindowFormTest, PauseForAnHourAndResumeFromTheTray) {
  const int64_t now = 1'800'000'000LL * 1'000'000'000;
  agent.Now = [&] { return Time::fromUnixNanos(now); };
  testing::writeFile(dir.sub("Kavra/preferences.json"), R"({"paused": true})");
  WindowForm form(agent);
  form.interval = std::chrono::hours(1);
  WindowSettings s = form.settings(false);
  seePausedPasses();
  form.startUp(shell);
  ASSERT_TRUE(shell.waitFor("tray paused"));
  ASSERT_TRUE(waitForPausedPass());

  item(s.trayMenu, "Sürdür").action();  // the file says so and a pass starts at once
  EXPECT_TRUE(shell.waitFor("tray syncing"));
  EXPECT_TRUE(shell.waitFor("tray idle"));
  auto resumed = loadPreferences(dir.sub("Kavra/preferences.json"));
  // The tray alone would not show that the resume was also saved.
  EXPECT_FALSE(resumed.value.Paused);

  item(s.trayMenu, "1 saat duraklat").action();
  EXPECT_TRUE(shell.waitFor("tray paused"));
  auto paused = loadPreferences(dir.sub("Kavra/preferences.json"));
  EXPECT_TRUE(paused.value.Paused);
  EXPECT_EQ(paused.value.PausedUntil.unixNanos(), now + 3600LL * 1'000'000'000);
  // Sync now while paused starts no pass: the tray stays paused.
  AppTestAccess::syncAll(form.app());
  // The wait for "tray paused" used up everything up to that entry, so any tray change or notice
  // since then would be left here.
  EXPECT_EQ(shell.presence(), std::vector<std::string>{});
  form.shutDown();
}

TEST_F(WindowFormTest, ResultsReachTheShellAsNoticesOncePerChange) {
  testing::writeFile(dir.sub("Kavra/preferences.json"), R"({"paused": true})");
  WindowForm form(agent);
  form.interval = std::chrono::hours(1);
  form.startUp(shell);
  ASSERT_TRUE(shell.waitFor("tray paused"));
  Folder f;
  f.ID = "f1";
  f.Name = "Banka";
  f.Path = dir.sub("Banka");
  // The form keeps only folders that the configuration lists when it rereads it, so the folder is
  // added before results are reported for it.
  ASSERT_OK(agent.updateConfig([&](Config& c) {
    c.upsert(f);
    return Error();
  }));
  // As a pass would report them, on the pass's thread.
  for (int i = 0; i < 4; ++i) agent.OnResult(f, Result{}, newError("sunucu hatası"));
  agent.OnResult(f, Result{}, errRevoked());
  agent.OnResult(f, Result{}, errRevoked());
  form.shutDown();
  // Tray entries are mixed in with the notices and do not matter here. The hooks ran on this
  // thread, so there is nothing to wait for.
  std::vector<std::string> notices;
  for (const std::string& p : shell.presence()) {
    if (p.rfind("notice ", 0) == 0) notices.push_back(p);
  }
  EXPECT_EQ(notices,
            std::vector<std::string>({"notice failing-f1 \"Banka\" eşitlenemiyor",
                                      "notice revoked-f1 \"Banka\" bağlantısı kaldırıldı"}));
}

TEST_F(WindowFormTest, MenuActionsDriveTheWindow) {
  WindowForm form(agent);
  WindowSettings s = form.settings(false);
  form.startUp(shell);
  item(s, "Klasörler").action();
  item(s, "Panel").action();
  item(s, "Pencereyi gizle").action();
  item(s, "Çıkış").action();
  form.shutDown();
  // The list also shows that each action makes one window call, with Panel going through a script.
  EXPECT_EQ(shell.calls(), std::vector<std::string>({"reload",
                                                     "eval window.location.href = \"" +
                                                         std::string(defaultServer) + "/app\";",
                                                     "hide", "quit"}));
}

TEST_F(WindowFormTest, MenuActionsBeforeStartUpLeaveTheWindowAlone) {
  WindowForm form(agent);
  WindowSettings s = form.settings(false);
  // These four need the window. The sync and pause items act on the App and work without one, so
  // they are left out.
  for (const char* label : {"Klasörler", "Panel", "Pencereyi gizle", "Çıkış"}) {
    item(s, label).action();
  }
  form.secondStart({});
  EXPECT_TRUE(shell.calls().empty());
}

TEST(PanelScript, KeepsTheAddressInsideOneStringLiteral) {
  // The second address tries to close the string and the script element, and the third holds a
  // backslash, a line break and U+2028, which older JavaScript took as a line end inside a string.
  // Each must come out escaped within the one literal.
  struct Case {
    std::string address, script;
  } cases[] = {
      {"https://kavra.app/app", "window.location.href = \"https://kavra.app/app\";"},
      {"https://x\";alert(1);//</script>/app",
       "window.location.href = \"https://x\\\";alert(1);//\\u003c/script\\u003e/app\";"},
      {"https://x\\\n\u2028/app", "window.location.href = \"https://x\\\\\\n\\u2028/app\";"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(panelScript(c.address), c.script);
  }
}

TEST_F(WindowFormTest, StartUpInstallsTheChooserAndTheChangeEvent) {
  WindowForm form(agent);
  WindowSettings s = form.settings(false);
  // The bind closure works before start-up, but no chooser is installed yet, so the call returns
  // an error.
  Expected<std::string> before = s.bind("ChooseFolder", "[]");
  EXPECT_EQ(before.err.text(), "klasör seçilemiyor");
  form.startUp(shell);
  Expected<std::string> chosen = s.bind("ChooseFolder", "[]");
  ASSERT_OK(chosen.err);
  EXPECT_EQ(chosen.value, "\"/home/ayşe/Muhasebe\"");
  // Stands for a change in the App: the callback from startUp emits the event and rereads the
  // files.
  AppTestAccess::notify(form.app());
  form.shutDown();
  EXPECT_EQ(shell.calls(), std::vector<std::string>(
                               {"choose Kavra'nın okuyacağı klasörü seçin", "emit kavra:changed"}));
}

TEST_F(WindowFormTest, StartUpLogsAFailedLoginItemAndStillSyncs) {
  WindowForm form(agent);
  // Replaced before startUp, which is where the login item is renewed. The fixed executable path
  // keeps the test independent of its own binary.
  form.app().autostart = testing::FakeLoginItem::failing(newError("giriş öğesi yazılamadı"));
  form.app().executable = [] { return Expected<std::string>{"/usr/bin/kavra-desktop", Error()}; };
  // A configuration that asks for start at login.
  testing::writeFile(agent.ConfigPath, R"({"autostart": true})");
  form.startUp(shell);
  EXPECT_TRUE(waitForLog("otomatik başlatma güncellenemedi: giriş öğesi yazılamadı"));
  form.shutDown();
}

TEST_F(WindowFormTest, BackgroundLoopRunsAPassAtOnceAndStopsOnShutDown) {
  // A folder where the configuration file should be: start-up and every
  // pass fail to read it and say so.
  testing::writeFile(agent.ConfigPath + "/x", "");
  {
    WindowForm form(agent);
    form.startUp(shell);
    // One line comes from startUp and one from the first pass, so the second proves that the loop
    // did not wait for its interval first.
    EXPECT_TRUE(waitForLogs(2));
    form.shutDown();
  }  // joins the loop, which ends at its first wait
  std::scoped_lock l(mu);
  ASSERT_GE(logs.size(), 2u);
  // The order is fixed, because startUp logs before it creates the loop's thread.
  EXPECT_EQ(logs[0].rfind("otomatik başlatma güncellenemedi: ", 0), 0u) << logs[0];
  // Both lines carry the same read error: the first is the second with the login item's prefix in
  // front.
  EXPECT_EQ(logs[0], "otomatik başlatma güncellenemedi: " + logs[1]);
}

TEST_F(WindowFormTest, SecondStartShowsTheWindowUnlessAskedToStayHidden) {
  // The match is on a whole argument at any position, so "-hidden" and "--hidden=true" still show
  // the window.
  struct Case {
    std::vector<std::string> args;
    bool shows;
  } cases[] = {
      {{}, true},
      {{"-psn_0_1234"}, true},
      {{"--hidden"}, false},
      {{"window", "--config", "/tmp/c.json", "--hidden"}, false},
      {{"-hidden"}, true},
      {{"--hidden=true"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A new shell for each case keeps the calls apart. It is declared before the form because it
    // has to outlive it.
    FakeShell fresh;
    WindowForm form(agent);
    form.interval = std::chrono::hours(1);
    form.startUp(fresh);
    WindowSettings s = form.settings(false);
    s.secondStart(c.args, "/");
    form.shutDown();
    std::vector<std::string> want;
    // Left empty otherwise: a hidden start must not touch the window at all.
    if (c.shows) want = {"unminimise", "show"};
    EXPECT_EQ(fresh.calls(), want);
  }
}

}  // namespace
}  // namespace kavra
