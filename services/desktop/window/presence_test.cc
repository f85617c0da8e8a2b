/*
 * Feeds a Presence with hand-made folders, results and errors, in the order in which passes would
 * report them, and checks the notices it returns and the tray state it derives. No pass runs and
 * nothing is shown. The marks build up from call to call, so the order of lines within a test
 * matters; several tests begin with a successful result just to use up the first-sync notice.
 * Expected titles and bodies are the Turkish source texts.
 */
#include "window/presence.h"

#include <gtest/gtest.h>

#include "sync/net/client.h"
#include "testing/error_matchers.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

// The folders share one name, so notices of different folders are told apart by the id.
Folder folder(const std::string& id, bool revoked = false) {
  Folder f;
  f.ID = id;
  f.Name = "Muhasebe";
  f.Path = "/home/ayşe/Muhasebe";
  f.Revoked = revoked;
  return f;
}

Config configOf(std::vector<Folder> folders) {
  Config c;
  c.Folders = std::move(folders);
  return c;
}

// Failed and OverLimit keep their defaults, so without an error this counts as a complete sync,
// even for n = 0.
Result uploaded(int64_t n) {
  Result r;
  r.Sent = true;
  r.Wanted = n;
  r.Uploaded = n;
  return r;
}

// Goes in without an Error: Failed above zero is enough for the pass to count as failed.
Result failedUploads(int64_t n) {
  Result r;
  r.Sent = true;
  r.Wanted = n;
  r.Failed = n;
  return r;
}

// Keeps the order of the notices; an empty list means that nothing was told.
std::vector<std::string> ids(const std::vector<Notice>& notices) {
  std::vector<std::string> out;
  for (const Notice& n : notices) out.push_back(n.id);
  return out;
}

using Ids = std::vector<std::string>;

TEST(Presence, TheFirstCompleteSyncOfANewFolderIsToldOnce) {
  Presence p;
  const Error down = newError("Post \"http://127.0.0.1:1/api/desktop/manifest\": bağlanılamadı");
  // A failed pass returns before the first-sync check, so that notice is still due afterwards.
  EXPECT_EQ(ids(p.result(folder("a"), {}, down)), Ids{});
  EXPECT_EQ(ids(p.result(folder("a"), failedUploads(1), {})), Ids{});  // not complete yet
  std::vector<Notice> done = p.result(folder("a"), uploaded(3), {});
  ASSERT_EQ(ids(done), Ids{"synced-a"});
  EXPECT_EQ(done[0].title, "\"Muhasebe\" eşitlendi");
  EXPECT_EQ(done[0].body, "3 dosya Kavra'ya gönderildi.");
  EXPECT_EQ(ids(p.result(folder("a"), uploaded(1), {})), Ids{});
  EXPECT_EQ(ids(p.result(folder("a"), {}, {})), Ids{});
}

TEST(Presence, FoldersThatSyncedBeforeTheStartAreNotNew) {
  testing::TempDir dir;
  std::string configPath = dir.sub("Kavra/desktop.json");
  FolderState synced;
  synced.LastRun = Time::fromUnixNanos(1'700'000'000'000'000'000);
  // Written before seed, which learns of earlier syncs through the agent's summary. "never" gets
  // no state file, so its first success is still news.
  ASSERT_OK(writeState(statePath(configPath, "old"), synced));
  Agent agent;
  agent.ConfigPath = configPath;
  Presence p;
  p.seed(configOf({folder("old"), folder("never")}), agent);
  EXPECT_EQ(ids(p.result(folder("old"), uploaded(2), {})), Ids{});
  EXPECT_EQ(ids(p.result(folder("never"), uploaded(2), {})), Ids{"synced-never"});
}

TEST(Presence, ThreeFailedPassesInARowAreToldOnceUntilASuccess) {
  Agent agent;
  agent.ConfigPath = "/nonexistent/desktop.json";
  Presence p;
  p.seed(configOf({}), agent);
  p.result(folder("a"), uploaded(1), {});  // synced once
  const Error refused = newError("sunucu hatası");
  EXPECT_EQ(ids(p.result(folder("a"), {}, refused)), Ids{});
  EXPECT_EQ(ids(p.result(folder("a"), failedUploads(2), {})), Ids{});
  // The streak counts both kinds of failure: an error, failed uploads, an error make 3. The body
  // names the last reason alone.
  std::vector<Notice> third = p.result(folder("a"), {}, refused);
  ASSERT_EQ(ids(third), Ids{"failing-a"});
  EXPECT_EQ(third[0].title, "\"Muhasebe\" eşitlenemiyor");
  EXPECT_EQ(third[0].body, "Son 3 eşitleme başarısız oldu: sunucu hatası");
  // The streak grows to 8, but the notice was given at 3 and is not repeated.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ids(p.result(folder("a"), {}, refused)), Ids{});
  // Resets the count as well as the flag, so the next notice again takes three failures.
  EXPECT_EQ(ids(p.result(folder("a"), {}, {})), Ids{});  // a success ends the streak
  p.result(folder("a"), {}, refused);
  p.result(folder("a"), {}, refused);
  EXPECT_EQ(ids(p.result(folder("a"), {}, refused)), Ids{"failing-a"});
}

TEST(Presence, ARevocationIsToldOnceAndAReconnectedFolderIsNewAgain) {
  Presence p;
  p.result(folder("a"), uploaded(1), {});
  // The revocation also wipes the rest of the mark, including that the folder had synced.
  std::vector<Notice> told = p.result(folder("a"), {}, errRevoked());
  ASSERT_EQ(ids(told), Ids{"revoked-a"});
  EXPECT_EQ(told[0].title, "\"Muhasebe\" bağlantısı kaldırıldı");
  EXPECT_EQ(ids(p.result(folder("a"), {}, errRevoked())), Ids{});
  p.keepOnly(configOf({folder("a", true)}));
  EXPECT_EQ(ids(p.result(folder("a"), {}, errRevoked())), Ids{});
  // Connected again: its first complete sync is news again.
  p.keepOnly(configOf({folder("a")}));
  // keepOnly does not clear a revocation when the configuration stops showing it; this result
  // does. The fresh mark has not synced, hence the notice.
  EXPECT_EQ(ids(p.result(folder("a"), uploaded(4), {})), Ids{"synced-a"});
  EXPECT_EQ(ids(p.result(folder("a"), {}, errRevoked())), Ids{"revoked-a"});
}

TEST(Presence, TheTrayFollowsPassesFailuresRemovalsAndThePause) {
  Agent agent;
  agent.ConfigPath = "/nonexistent/desktop.json";
  Presence p;
  // "a" has never synced either, but that alone does not call for attention.
  p.seed(configOf({folder("a"), folder("gone", true)}), agent);
  EXPECT_EQ(p.tray(), TrayState::Attention);  // a folder revoked before the start
  // "gone" is no longer in the configuration, so its mark goes and the attention with it.
  p.keepOnly(configOf({folder("a")}));
  EXPECT_EQ(p.tray(), TrayState::Idle);
  p.pass(PassEvent::Started);
  EXPECT_EQ(p.tray(), TrayState::Syncing);
  // One failure is enough for the tray, while a notice takes three. It stays hidden behind Syncing
  // until the pass finishes.
  p.result(folder("a"), {}, newError("sunucu hatası"));
  p.pass(PassEvent::Finished);
  EXPECT_EQ(p.tray(), TrayState::Attention);
  p.pass(PassEvent::Paused);
  EXPECT_EQ(p.tray(), TrayState::Paused);
  EXPECT_TRUE(p.paused());
  // The start of a pass ends the pause by itself; no setPaused(false) is needed.
  p.pass(PassEvent::Started);
  EXPECT_EQ(p.tray(), TrayState::Syncing);
  p.result(folder("a"), {}, {});
  p.pass(PassEvent::Finished);
  EXPECT_EQ(p.tray(), TrayState::Idle);
  p.setPaused(true);
  EXPECT_EQ(p.tray(), TrayState::Paused);
}

// Offline or waiting on a metered connection shows on the tray, below a
// pass and the pause, above earlier failures; nothing is notified.
TEST(Presence, TheTrayShowsWhatHoldsThePasses) {
  Presence p;
  EXPECT_TRUE(p.result(folder("a"), {}, newError("sunucuya bağlanılamadı")).empty());
  EXPECT_EQ(p.tray(), TrayState::Attention);
  // The failure above stays counted; the hold merely covers it, as the last line of this test
  // shows.
  p.setHold(Hold::Offline);
  EXPECT_EQ(p.tray(), TrayState::Offline);
  p.setHold(Hold::Metered);
  EXPECT_EQ(p.tray(), TrayState::Metered);
  p.setElsewhere(true);
  EXPECT_EQ(p.tray(), TrayState::Syncing);
  p.setElsewhere(false);
  p.setPaused(true);
  EXPECT_EQ(p.tray(), TrayState::Paused);
  p.setPaused(false);
  p.setHold(Hold::None);
  EXPECT_EQ(p.tray(), TrayState::Attention);
}

// The server's message in a failure notification is text, never markup.
TEST(Presence, AFailureNotificationCarriesTheServersMessageAsText) {
  Presence p;
  p.result(folder("a"), uploaded(1), {});
  // U+202E reverses the direction of the text after it and is itself invisible, so the body has to
  // spell it out as an escape.
  const Error refused = newError("<b>kalın</b><img src=x> & \u202e");
  p.result(folder("a"), {}, refused);
  p.result(folder("a"), {}, refused);
  std::vector<Notice> third = p.result(folder("a"), {}, refused);
  ASSERT_EQ(ids(third), Ids{"failing-a"});
  EXPECT_EQ(third[0].body,
            "Son 3 eşitleme başarısız oldu: &lt;b&gt;kalın&lt;/b&gt;&lt;img src=x&gt; &amp; "
            "\\u202e");
}

// A notification carries our sentence, never the transport's detail.
TEST(Presence, AFailureNotificationLeavesTheDetailToTheLog) {
  Presence p;
  p.result(folder("a"), uploaded(1), {});
  // The part in parentheses, from "(ayrıntı:" on, is what must not reach the body.
  const Error down = newError(
      "Kavra sunucusuna bağlanılamadı: sunucu bağlantıyı kabul etmiyor (ayrıntı: POST "
      "\"http://127.0.0.1:1/api/desktop/manifest\": Couldn't connect to server)");
  p.result(folder("a"), {}, down);
  p.result(folder("a"), {}, down);
  std::vector<Notice> third = p.result(folder("a"), {}, down);
  ASSERT_EQ(ids(third), Ids{"failing-a"});
  EXPECT_EQ(third[0].body,
            "Son 3 eşitleme başarısız oldu: Kavra sunucusuna bağlanılamadı: sunucu bağlantıyı "
            "kabul etmiyor");
}

// Files over the list's limit are told once per folder, failing passes or
// not, and again only after the folder has been under the limit.
TEST(Presence, FilesOverTheListsLimitAreToldOncePerFolder) {
  Presence p;
  p.result(folder("a"), uploaded(1), {});
  p.result(folder("b"), uploaded(1), {});
  // A success apart from the files over the limit, so it adds no failure to the streak.
  Result over = uploaded(0);
  over.OverLimit = 1300;
  std::vector<Notice> told = p.result(folder("a"), over, {});
  ASSERT_EQ(ids(told), Ids{"over-limit-a"});
  EXPECT_EQ(told[0].body.rfind("1.300 dosya gönderilmiyor: ", 0), 0u) << told[0].body;
  EXPECT_EQ(ids(p.result(folder("b"), over, {})), Ids{"over-limit-b"});
  // A changed number is not news; what counts is whether the folder has been under the limit in
  // between.
  over.OverLimit = 1400;
  EXPECT_EQ(ids(p.result(folder("a"), over, {})), Ids{});
  // A first failure in a row, so no failure notice is due either.
  EXPECT_EQ(ids(p.result(folder("a"), over, newError("sunucu hatası"))), Ids{});
  EXPECT_EQ(ids(p.result(folder("a"), uploaded(0), {})), Ids{});  // under the limit again
  EXPECT_EQ(ids(p.result(folder("a"), over, {})), Ids{"over-limit-a"});
}

// Another process's pass shows as syncing; a pause still comes first.
TEST(Presence, ThePassOfAnotherProcessShowsOnTheTray) {
  Presence p;
  p.setElsewhere(true);
  EXPECT_EQ(p.tray(), TrayState::Syncing);
  p.setPaused(true);
  EXPECT_EQ(p.tray(), TrayState::Paused);
  // With both flags cleared and no folder known, nothing is left to show.
  p.setPaused(false);
  p.setElsewhere(false);
  EXPECT_EQ(p.tray(), TrayState::Idle);
}

}  // namespace
}  // namespace kavra
