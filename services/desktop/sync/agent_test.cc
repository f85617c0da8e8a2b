#include "sync/agent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <stop_token>
#include <thread>

#include "sync/diag/support_bundle.h"
#include "sync/store/account.h"
#include "sync/store/our_files.h"
#include "sync/store/proxy_auth.h"
#include "testing/devserver_fixture.h"
#include "testing/error_matchers.h"
#include "testing/process.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using testing::DevServerFixture;
using ::testing::ElementsAre;
using testing::HasError;
using ::testing::HasSubstr;
using testing::readFile;
using testing::setModTime;
using testing::TempDir;
using testing::writeFile;

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kBase = 1'700'000'000 * kSec;  // file times; the clock runs two hours later

struct Outcome {
  Folder folder;
  Result result;
  Error err;
};

class AgentTest : public ::testing::Test {
 protected:
  AgentTest() {
    agent.ConfigPath = dir.sub("cfg/desktop.json");
    // Our own transport, so its connections close before the server stops.
    agent.HTTP = newCurlClient();
    agent.Refresh = std::chrono::seconds(600);
    agent.Now = [this] { return Time::fromUnixNanos(clock, 10800); };
    agent.Logf = [this](const std::string& line) { logs.push_back(line); };
    agent.OnResult = [this](const Folder& f, const Result& r, const Error& e) {
      outcomes.push_back({f, r, e});
    };
    writeFile(dir.sub("books/mizan.csv"), "hesap;borc;alacak\n100;5;0\n");
    writeFile(dir.sub("books/Banka/Ocak 2025.pdf"), std::string(3000, 'b'));
    writeFile(dir.sub("books/fatura.xml"), "<fatura/>");
    setModTime(dir.sub("books/mizan.csv"), kBase + 3);
    setModTime(dir.sub("books/Banka/Ocak 2025.pdf"), kBase + 2);
    setModTime(dir.sub("books/fatura.xml"), kBase + 1);
  }

  Folder connect() {
    code = server.issueCode();
    auto f = agent.Connect(server.url(), code, dir.sub("books"));
    EXPECT_OK(f.err);
    return f.value;
  }
  size_t requestsTo(const std::string& path) {
    return server.requestsTo(path == "/api/desktop/files" ? "PUT" : "POST", path).size();
  }
  Config config() {
    auto c = loadConfig(agent.ConfigPath);
    EXPECT_OK(c.err);
    return c.value;
  }
  std::string stateFile(const Folder& f) { return statePath(agent.ConfigPath, f.ID); }

  TempDir dir;
  DevServerFixture server;
  std::string code;  // the last one connect() used
  Agent agent;
  int64_t clock = kBase + 7200 * kSec;
  std::vector<std::string> logs;
  std::vector<Outcome> outcomes;
};

TEST_F(AgentTest, ConnectStoresTheFolderAndPairsWithoutAuthorization) {
  server.setCompany("Örnek <Ltd> Şti.");
  Folder f = connect();
  EXPECT_TRUE(std::regex_match(
      f.ID, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(f.Name, "books");
  EXPECT_EQ(f.Path, dir.sub("books"));
  EXPECT_EQ(f.Company, "Örnek <Ltd> Şti.");
  EXPECT_EQ(f.Token, server.token(f.ID));
  auto pairs = server.requestsTo("POST", "/api/desktop/pair");
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_FALSE(pairs[0].hasHeader("Authorization"));
  // The device is this computer's name.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(pairs[0].body, "{\"code\":\"" + code + "\",\"device\":\"" + host +
                               "\",\"folder_id\":\"" + f.ID + "\",\"folder_name\":\"books\"}");
  Config c = config();
  EXPECT_EQ(c.Server, server.url());
  ASSERT_EQ(c.folders().size(), 1u);
  EXPECT_EQ(c.folders()[0], f);
}

TEST_F(AgentTest, ConnectRefusesWhatIsNotAFolderAndWritesNothing) {
  writeFile(dir.sub("file.txt"), "x");
  for (const std::string& p : {dir.sub("file.txt"), dir.sub("missing")}) {
    SCOPED_TRACE(p);
    auto f = agent.Connect(server.url(), "K", p);
    EXPECT_EQ(f.err.text(), "klasör bulunamadı: " + p);
  }
  auto bad = agent.Connect("", "K", dir.sub("books"));
  EXPECT_EQ(bad.err.text(), "Kavra adresi anlaşılmadı: \"\"");
  // Nor when no server answers.
  EXPECT_TRUE(agent.Connect("http://127.0.0.1:1", "K", dir.sub("books")).err);
  EXPECT_NE(::access(agent.ConfigPath.c_str(), F_OK), 0);
  EXPECT_TRUE(server.requests().empty());
}

// Refused before any request, the code kept: the folder of our own files,
// a connected folder under another path, one inside or above a connected
// one. The same folder by its own path may be connected again.
TEST_F(AgentTest, ConnectRefusesOurFolderAndFoldersOverlappingAConnectedOneBeforeSpendingACode) {
  Folder books = connect();
  std::filesystem::create_directory_symlink(dir.sub("books"), dir.sub("link"));
  std::filesystem::create_directories(dir.sub("elsewhere"));
  std::filesystem::create_directory_symlink(dir.sub("books/Banka"), dir.sub("elsewhere/Banka"));
  const size_t pairs = requestsTo("/api/desktop/pair");
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {dir.sub("cfg"), "klasör bağlanamaz: " + dir.sub("cfg") + " yapılandırma klasörünün kendisi"},
      {dir.sub("link"),
       "bu klasör zaten bağlı: bağlı " + books.Path + " klasörüyle aynı klasör; kod kullanılmadı"},
      {dir.sub("books/Banka"), "bu klasör bağlı " + books.Path +
                                   " klasörünün içinde; dosyaları iki kez gönderilirdi, kod "
                                   "kullanılmadı"},
      {dir.sub("elsewhere/Banka"), "bu klasör bağlı " + books.Path + " klasörünün içinde"},
      {dir.path(), "bu klasör bağlı " + books.Path + " klasörünü içeriyor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto f = agent.Connect(server.url(), "K", c.path);
    EXPECT_THAT(f.err.text(), ::testing::StartsWith(c.want));
  }
  EXPECT_EQ(requestsTo("/api/desktop/pair"), pairs);
  EXPECT_EQ(config().folders().size(), 1u);
  EXPECT_OK(agent.Connect(server.url(), server.issueCode(), books.Path).err);
}

TEST_F(AgentTest, ReconnectKeepsIdAndNameClearsRevokedAndDropsState) {
  Folder first = connect();
  server.revokeFolder(first.ID);
  ASSERT_OK(agent.Once());
  EXPECT_TRUE(config().folders()[0].Revoked);
  writeFile(stateFile(first), "{}");

  Folder again = connect();
  EXPECT_EQ(again.ID, first.ID);
  EXPECT_NE(again.Token, first.Token);
  EXPECT_EQ(again.Token, server.token(first.ID));
  Config c = config();
  ASSERT_EQ(c.folders().size(), 1u);
  EXPECT_FALSE(c.folders()[0].Revoked);
  EXPECT_NE(::access(stateFile(first).c_str(), F_OK), 0);
}

TEST_F(AgentTest, ReconnectSucceedsWhenTheOldStateCannotBeDeleted) {
  Folder first = connect();
  // A directory at the state file's name cannot be removed as a file.
  ASSERT_EQ(::mkdir(stateFile(first).c_str(), 0700), 0);
  writeFile(stateFile(first) + "/inside", "x");

  auto again = agent.Connect(server.url(), server.issueCode(), dir.sub("books"));
  ASSERT_OK(again.err);
  EXPECT_EQ(again.value.ID, first.ID);
  EXPECT_EQ(config().folders()[0].Token, again.value.Token);
  EXPECT_EQ(again.value.Token, server.token(first.ID));
}

TEST_F(AgentTest, FirstPassUploadsEverythingThenRetriesOnceThenSkips) {
  Folder f = connect();
  ASSERT_OK(agent.Once());
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_OK(outcomes[0].err);
  EXPECT_TRUE(outcomes[0].result.Sent);
  EXPECT_EQ(outcomes[0].result.Wanted, 3);
  EXPECT_EQ(outcomes[0].result.Uploaded, 3);
  EXPECT_THAT(logs, ElementsAre("books: 3 dosya istendi, 3 gönderildi, 0 gönderilemedi"));
  for (const char* p : {"mizan.csv", "Banka/Ocak 2025.pdf", "fatura.xml"}) {
    EXPECT_EQ(server.stored(f.ID, p), readFile(dir.sub(std::string("books/") + p))) << p;
  }
  EXPECT_EQ(requestsTo("/api/desktop/sync"), 1u);
  FolderState s = loadState(stateFile(f));
  EXPECT_TRUE(s.Retry);
  EXPECT_EQ(s.Files.size(), 3u);
  EXPECT_EQ(s.LastRun, Time::fromUnixNanos(clock));

  // Uploads leave Retry set: the next pass sends the manifest although nothing changed.
  clock += kSec;
  ASSERT_OK(agent.Once());
  EXPECT_EQ(requestsTo("/api/desktop/manifest"), 2u);
  EXPECT_EQ(outcomes[1].result.Wanted, 0);
  EXPECT_FALSE(loadState(stateFile(f)).Retry);
  EXPECT_EQ(requestsTo("/api/desktop/sync"), 1u);

  // Unchanged and within Refresh: no request, only the state's files and last run.
  clock += kSec;
  size_t before = server.requests().size();
  ASSERT_OK(agent.Once());
  EXPECT_EQ(server.requests().size(), before);
  EXPECT_FALSE(outcomes[2].result.Sent);
  EXPECT_EQ(loadState(stateFile(f)).LastRun, Time::fromUnixNanos(clock));
  EXPECT_EQ(logs.size(), 2u);
}

TEST_F(AgentTest, SkipTestFollowsRefreshAndTheClock) {
  connect();
  server.setWanted([](const std::vector<std::string>&) { return std::vector<std::string>{}; });
  ASSERT_OK(agent.Once());
  struct Step {
    int64_t advance;
    bool sends;
  };
  // 599 s later: skipped; 600 s after the last manifest: sent. A clock set
  // back leaves the last manifest in the future, which counts as due: sent,
  // then skipped again. One pass with the clock a year ahead, then the clock
  // set right: sent at once, not a year later.
  constexpr int64_t kYear = 365LL * 24 * 3600 * kSec;
  const Step steps[] = {{599 * kSec, false}, {1 * kSec, true},  {-3600 * kSec, true},
                        {1 * kSec, false},   {kYear, true},     {-kYear + kSec, true},
                        {1 * kSec, false},   {599 * kSec, true}};
  size_t manifests = 1;
  for (const auto& step : steps) {
    clock += step.advance;
    ASSERT_OK(agent.Once());
    manifests += step.sends;
    EXPECT_EQ(requestsTo("/api/desktop/manifest"), manifests) << step.advance;
  }
}

TEST_F(AgentTest, WantedPathsOutsideTheManifestAreNeverOpenedAndDuplicatesCountTwice) {
  connect();
  writeFile(dir.sub("secret.txt"), "not in the folder");
  server.setWanted([](const std::vector<std::string>&) {
    return std::vector<std::string>{"../secret.txt", "/etc/passwd", "mizan.csv", "mizan.csv",
                                    "nope.csv"};
  });
  ASSERT_OK(agent.Once());
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].result.Wanted, 5);
  EXPECT_EQ(outcomes[0].result.Uploaded, 2);
  EXPECT_EQ(outcomes[0].result.Failed, 0);
  using Query = std::vector<std::pair<std::string, std::string>>;
  for (auto& r : server.requestsTo("PUT", "/api/desktop/files"))
    EXPECT_EQ(r.query, (Query{{"offset", "0"}, {"path", "mizan.csv"}}));
}

// Wanted files that did not arrive are counted with their reason (and the
// error of a failed upload); the account is kept beside the state file,
// owner-only, and goes with the folder.
TEST_F(AgentTest, TheAccountKeepsWantedFilesThatDidNotArriveAndGoesWithTheFolder) {
  Folder f = connect();
  std::string victim = dir.sub("books/fatura.xml");
  server.setWanted([victim](const std::vector<std::string>&) {
    ::unlink(victim.c_str());
    return std::vector<std::string>{"mizan.csv", "fatura.xml", "caf\uFFFD.txt"};
  });
  ASSERT_OK(agent.Once());
  const std::string file = folderFilePath(agent.ConfigPath, kSkippedFile, f.ID);
  EXPECT_EQ(testing::modeOf(file), 0600);
  auto account = decodeSkipped(readFile(file));
  ASSERT_OK(account.err);
  EXPECT_THAT(account.value[SkipReason::Failed].paths, ElementsAre("fatura.xml"));
  ASSERT_EQ(account.value[SkipReason::Failed].errors.size(), 1u);
  EXPECT_THAT(account.value[SkipReason::Failed].errors[0], HasSubstr("fatura.xml"));
  EXPECT_THAT(account.value[SkipReason::NotListed].paths, ElementsAre("caf\uFFFD.txt"));
  EXPECT_EQ(account.value.wantedUnsent(), 2);

  // The next pass sends all that is there: the account empties.
  server.setWanted([](const std::vector<std::string>& paths) { return paths; });
  ASSERT_OK(agent.Once());
  EXPECT_EQ(readFile(file), "{}");
  // A new process finds the account as it would write it: the file is left
  // as it is, not replaced.
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  Agent fresh;
  fresh.ConfigPath = agent.ConfigPath;
  fresh.HTTP = newCurlClient();
  fresh.Refresh = agent.Refresh;
  fresh.Now = agent.Now;
  ASSERT_OK(fresh.Once());
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  ASSERT_OK(agent.Remove(f.ID));
  EXPECT_NE(::access(file.c_str(), F_OK), 0);
}

// A name that is not valid UTF-8 reaches the server with U+FFFD in it; when
// the server asks for it by that name, the file is counted once, under its
// own reason, and the figures stay the same from pass to pass.
TEST_F(AgentTest, ANameThatIsNotUtf8IsCountedOnceOnEveryPass) {
  Folder f = connect();
  writeFile(dir.sub("books/caf\xe9.txt"), "kahve");
  setModTime(dir.sub("books/caf\xe9.txt"), kBase + 4);
  server.setWanted([](const std::vector<std::string>& paths) { return paths; });
  const std::string file = folderFilePath(agent.ConfigPath, kSkippedFile, f.ID);
  for (int pass = 0; pass < 2; ++pass) {
    clock += 601 * kSec;  // past the refresh: the list is sent again
    ASSERT_OK(agent.Once());
    auto account = decodeSkipped(readFile(file));
    ASSERT_OK(account.err);
    EXPECT_THAT(account.value[SkipReason::BadName].paths, ElementsAre("caf\\xe9.txt")) << pass;
    EXPECT_EQ(account.value[SkipReason::NotListed].count, 0) << pass;
    EXPECT_EQ(account.value.total(), 1) << pass;
    EXPECT_EQ(account.value.wantedUnsent(), 0) << pass;
  }
}

// A reader on another thread sees the pass walk through its phases with the
// upload's figures, and the pass ends waiting with every byte counted.
TEST_F(AgentTest, ProgressShowsThePhasesAndFiguresOfAnUpload) {
  connect();
  server.setChunkBytes(1000);
  server.delayUploads(std::chrono::milliseconds(30));
  std::atomic<bool> done{false};
  std::vector<ProgressSnapshot> seen;
  std::thread reader([&] {
    while (!done) {
      seen.push_back(agent.Progress.snapshot());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  Error err = agent.Once();
  done = true;
  reader.join();
  ASSERT_OK(err);
  bool uploading = false;
  for (const ProgressSnapshot& p : seen) {
    if (p.phase != Phase::Uploading) continue;
    uploading = true;
    EXPECT_EQ(p.folderName, "books");
    EXPECT_EQ(p.sendFilesTotal, 3);
    EXPECT_FALSE(p.current.empty());
  }
  EXPECT_TRUE(uploading);
  ProgressSnapshot last = agent.Progress.snapshot();
  EXPECT_EQ(last.phase, Phase::Waiting);
  EXPECT_EQ(last.sendFiles, 3);
  EXPECT_EQ(last.sendBytes, last.sendBytesTotal);
  EXPECT_EQ(last.sendBytesTotal, 3000 + 9 + 26);
}

TEST_F(AgentTest, RevocationMidFolderStopsWithoutSyncOrStateAndMarksTheFolder) {
  Folder f = connect();
  server.setChunkBytes(1000);
  server.revokeOnceHeld(f.ID, 2);
  ASSERT_OK(agent.Once());
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(errorIs(outcomes[0].err, errRevoked()));
  EXPECT_EQ(outcomes[0].result.Uploaded, 2);
  EXPECT_EQ(outcomes[0].result.Failed, 0);
  EXPECT_EQ(requestsTo("/api/desktop/sync"), 0u);
  EXPECT_NE(::access(stateFile(f).c_str(), F_OK), 0);
  EXPECT_THAT(logs, ElementsAre("books: bağlantı panelden kaldırılmış; klasörü yeniden bağlamak "
                                "için panelden yeni kod alın"));
  EXPECT_TRUE(config().folders()[0].Revoked);

  size_t before = server.requests().size();
  ASSERT_OK(agent.Once());
  EXPECT_EQ(server.requests().size(), before);
  EXPECT_EQ(outcomes.size(), 1u);
}

TEST_F(AgentTest, RevocationIsNotMarkedWhenTheFolderWasReconnectedDuringThePass) {
  server.revokeFolder(connect().ID);
  agent.OnResult = [&](const Folder& f, const Result&, const Error&) {
    ASSERT_OK(agent.updateConfig([&](Config& c) {
      Folder changed = f;
      changed.Token = "tok-new";
      c.upsert(changed);
      return Error();
    }));
  };
  ASSERT_OK(agent.Once());
  EXPECT_FALSE(config().folders()[0].Revoked);
}

TEST_F(AgentTest, AFileVanishingBeforeItsUploadIsLoggedCountedAndRetried) {
  Folder f = connect();
  std::string victim = dir.sub("books/mizan.csv");
  server.setWanted([victim](const std::vector<std::string>&) {
    ::unlink(victim.c_str());  // between the scan and the upload
    return std::vector<std::string>{"mizan.csv"};
  });
  ASSERT_OK(agent.Once());
  EXPECT_EQ(outcomes[0].result.Failed, 1);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_THAT(logs[0], HasSubstr("books · mizan.csv: dosya yerinde yok: "));
  EXPECT_THAT(logs[0], HasSubstr("(ayrıntı: open "));
  EXPECT_EQ(logs[1], "books: 1 dosya istendi, 0 gönderildi, 1 gönderilemedi");
  EXPECT_TRUE(loadState(stateFile(f)).Retry);
}

TEST_F(AgentTest, AScanFailureIsReportedAndLeavesTheStateAlone) {
  Folder f = connect();
  ASSERT_EQ(::rename(dir.sub("books").c_str(), dir.sub("gone").c_str()), 0);
  ASSERT_OK(agent.Once());
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_THAT(outcomes[0].err, HasError("klasör okunamadı: "));
  EXPECT_THAT(logs[0], HasSubstr("books: klasör okunamadı: "));
  EXPECT_NE(::access(stateFile(f).c_str(), F_OK), 0);
  // The account keeps the error for a status in another process.
  auto account = decodeSkipped(readFile(folderFilePath(agent.ConfigPath, kSkippedFile, f.ID)));
  EXPECT_THAT(account.value.error, HasSubstr("klasör okunamadı: "));
}

TEST_F(AgentTest, RemoveDropsTheFolderAndItsStateAndRefusesUnknownIds) {
  Folder f = connect();
  ASSERT_OK(agent.Once());
  ASSERT_EQ(::access(stateFile(f).c_str(), F_OK), 0);
  EXPECT_OK(agent.Remove(f.ID));
  EXPECT_NE(::access(stateFile(f).c_str(), F_OK), 0);
  EXPECT_TRUE(config().folders().empty());
  EXPECT_EQ(readFile(agent.ConfigPath).find("\"folders\": []") != std::string::npos, true);
  std::string before = readFile(agent.ConfigPath);
  EXPECT_EQ(agent.Remove(f.ID).text(), "klasör bağlı değil");
  EXPECT_EQ(readFile(agent.ConfigPath), before);
}

TEST_F(AgentTest, DamagedConfigurationFailsThePassAndIsNotWrittenOver) {
  writeFile(agent.ConfigPath, "{\"folders\": [");
  EXPECT_TRUE(agent.Once());
  EXPECT_TRUE(agent.Remove("x"));
  EXPECT_TRUE(agent.Connect(server.url(), "K", dir.sub("books")).err);
  EXPECT_EQ(readFile(agent.ConfigPath), "{\"folders\": [");
}

TEST_F(AgentTest, RunMakesOnePassWhenStoppedAlreadyAndStopsAWaitAtOnce) {
  connect();
  std::stop_source stopped;
  stopped.request_stop();
  agent.Run(stopped.get_token(), std::chrono::hours(1));
  EXPECT_EQ(outcomes.size(), 1u);

  std::atomic<int> passes = 0;
  agent.OnResult = [&](const Folder&, const Result&, const Error&) { ++passes; };
  std::stop_source later;
  std::jthread loop([&] { agent.Run(later.get_token(), std::chrono::hours(1)); });
  while (passes.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  later.request_stop();
  loop.join();
  EXPECT_EQ(passes.load(), 1);
}

TEST_F(AgentTest, LogLinesCarryTheirKindAndTheFolderOfTheirSync) {
  Folder f = connect();
  std::vector<std::pair<std::string, std::string>> events;  // code, folder ID
  std::vector<std::string> texts;
  agent.LogTo = [&](const std::string& message, const LogEvent& e) {
    events.emplace_back(e.format.code.code, e.folderID);
    texts.push_back(message);
  };
  ASSERT_OK(agent.Once());
  ASSERT_EQ(::rename(dir.sub("books").c_str(), dir.sub("gone").c_str()), 0);
  ASSERT_OK(agent.Once());
  writeFile(agent.ConfigPath, "{\"folders\": [");
  std::stop_source stopped;
  stopped.request_stop();
  agent.Run(stopped.get_token(), std::chrono::hours(1));

  using P = std::pair<std::string, std::string>;
  EXPECT_THAT(events,
              ElementsAre(P{"pass-summary", f.ID}, P{"folder-failed", f.ID}, P{"pass-failed", ""}));
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "books: 3 dosya istendi, 3 gönderildi, 0 gönderilemedi");
  EXPECT_TRUE(logs.empty());  // LogTo takes the lines in place of Logf
}

TEST_F(AgentTest, RunProvesItIsAliveWhileItWaitsForTheNextPass) {
  connect();
  std::atomic<int> passes = 0, alive = 0;
  agent.OnResult = [&](const Folder&, const Result&, const Error&) { ++passes; };
  agent.AliveEvery = std::chrono::milliseconds(20);
  agent.OnAlive = [&] { ++alive; };
  std::stop_source stop;
  std::jthread loop([&] { agent.Run(stop.get_token(), std::chrono::hours(1)); });
  ASSERT_TRUE(testing::waitFor([&] { return passes.load() == 1 && alive.load() >= 5; },
                               std::chrono::seconds(20)));
  stop.request_stop();
  loop.join();
  EXPECT_EQ(passes.load(), 1);
}

// Every file a folder's life writes beside the configuration is in the one
// table of our files, and leaving the folder takes every one of its own.
TEST_F(AgentTest, EveryFileWeWriteIsInTheTableOfOurFiles) {
  Folder f = connect();
  ASSERT_OK(agent.Once());
  writeFile(dir.sub("books/yeni.csv"), "a;b\n");
  clock += 3600 * kSec;
  ASSERT_OK(agent.Once());
  ASSERT_OK(agent.Pause(std::chrono::hours(1)).err);
  ASSERT_OK(agent.Resume());
  ASSERT_OK(saveProxyAuth(agent.ConfigPath, ProxyAuth{"ayse", "S3cretPw"}));
  // A support bundle keeps its pseudonyms' key beside the configuration.
  ASSERT_OK(writeSupportBundle(agent.ConfigPath, dir.sub("destek.tar.gz"), false));
  const std::string cfgDir = dir.sub("cfg");
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(cfgDir)) {
      out.push_back(e.path().filename().string());
    }
    return out;
  };
  size_t perFolder = 0;
  for (const std::string& name : names()) {
    SCOPED_TRACE(name);
    const OurFile* known = ourFileNamed(name);
    ASSERT_NE(known, nullptr);
    if (known->perFolder) ++perFolder;
  }
  EXPECT_GE(perFolder, 3u);  // state, root identity, history at least
  ASSERT_OK(agent.Remove(f.ID));
  for (const std::string& name : names()) {
    EXPECT_FALSE(ourFileNamed(name)->perFolder) << name;
  }
}

// A Run waiting an hour for its next pass: `resume` written by another
// process, and a wish for a pass now, each start one without waiting the
// hour out; wishes made while no loop goes are said to be refused.
TEST_F(AgentTest, AResumeElsewhereOrASyncSoonStartsAPassOfAWaitingRun) {
  connect();
  std::atomic<int> passes = 0;
  agent.OnResult = [&](const Folder&, const Result&, const Error&) { ++passes; };
  ASSERT_OK(agent.Pause(std::nullopt).err);
  EXPECT_FALSE(agent.SyncSoon());
  std::stop_source stop;
  std::jthread loop([&] { agent.Run(stop.get_token(), std::chrono::hours(1)); });
  ASSERT_TRUE(testing::waitFor([&] { return agent.SyncSoon(); }, std::chrono::seconds(20)));
  // As `kavra-desktop resume` does it, from another process.
  ASSERT_OK(savePreferences(preferencesPath(agent.ConfigPath), Preferences{}));
  ASSERT_TRUE(testing::waitFor([&] { return passes.load() == 1; }, std::chrono::seconds(20)));
  EXPECT_TRUE(agent.SyncSoon());
  ASSERT_TRUE(testing::waitFor([&] { return passes.load() == 2; }, std::chrono::seconds(20)));
  stop.request_stop();
  loop.join();
  EXPECT_EQ(passes.load(), 2);
}

// The configuration folder inside the connected folder: the tokens it
// holds never reach the server, and nothing of it shows in the account.
TEST_F(AgentTest, OurOwnFilesInsideTheFolderAreNeverListed) {
  agent.ConfigPath = dir.sub("books/Kavra/desktop.json");
  Folder f = connect();
  ASSERT_OK(agent.Once());
  clock += 3600 * kSec;
  ASSERT_OK(agent.Once());
  auto manifests = server.requestsTo("POST", "/api/desktop/manifest");
  ASSERT_FALSE(manifests.empty());
  for (const auto& m : manifests) {
    EXPECT_EQ(m.body.find("Kavra/"), std::string::npos) << m.body;
    EXPECT_NE(m.body.find("mizan.csv"), std::string::npos) << m.body;
  }
  auto account = decodeSkipped(readFile(folderFilePath(agent.ConfigPath, kSkippedFile, f.ID)));
  ASSERT_OK(account.err);
  EXPECT_EQ(account.value.total(), 0);
}

// With no configuration folder known, our files go to the working
// directory: a folder that is or holds it fails its pass, and nothing of
// that pass is written there.
TEST_F(AgentTest, AFolderHoldingTheWorkingDirectoryIsNotSyncedWhenOurFilesWouldGoThere) {
  writeFile(dir.sub("books/alt/x.csv"), "x");
  char was[4096];
  ASSERT_NE(::getcwd(was, sizeof was), nullptr);
  ASSERT_EQ(::chdir(dir.sub("books/alt").c_str()), 0);
  agent.ConfigPath = ".kavra-desktop.json";
  Folder f = connect();
  const std::vector<std::string> before = testing::namesIn(dir.sub("books/alt"));
  Error err = agent.Once();
  const std::vector<std::string> after = testing::namesIn(dir.sub("books/alt"));
  ASSERT_EQ(::chdir(was), 0);
  EXPECT_OK(err);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_THAT(outcomes[0].err.text(), ::testing::HasSubstr("çalışma klasörü"));
  EXPECT_EQ(after, before);  // no lock, no state, no account
  EXPECT_TRUE(server.requestsTo("POST", "/api/desktop/manifest").empty());
}

}  // namespace
}  // namespace kavra
