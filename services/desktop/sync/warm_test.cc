#include "sync/warm.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <stop_token>

#include "sync/agent.h"
#include "testing/devserver_fixture.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

namespace fs = std::filesystem;
using testing::DevServerFixture;
using testing::readFile;
using testing::setModTime;
using testing::TempDir;
using testing::writeFile;

constexpr int64_t kSec = 1'000'000'000;

// One agent with its own configuration, over a shared folder and server.
struct Side {
  Side(DevServerFixture& server, const std::string& cfgDir, const int64_t& clock) : server(server) {
    agent.ConfigPath = cfgDir + "/desktop.json";
    agent.HTTP = newCurlClient();
    agent.Refresh = std::chrono::seconds(600);
    agent.Now = [&clock] { return Time::fromUnixNanos(clock, 10800); };
    agent.OnResult = [this](const Folder&, const Result& r, const Error& e) {
      results.push_back(std::to_string(r.Sent) + " " + std::to_string(r.Wanted) + " " +
                        std::to_string(r.Uploaded) + " " + std::to_string(r.Failed) + " " + r.Note +
                        " " + (e ? e.text() : ""));
    };
  }
  Folder connect(const std::string& folder) {
    auto f = agent.Connect(server.url(), server.issueCode(), folder);
    EXPECT_FALSE(f.err) << f.err.text();
    token = f.value.Token;
    return f.value;
  }
  // The body of this side's last manifest.
  std::string lastManifest() const {
    std::string body;
    for (const DevRequest& r : server.requestsTo("POST", "/api/desktop/manifest")) {
      if (r.header("Authorization") == "Bearer " + token) body = r.body;
    }
    return body;
  }

  DevServerFixture& server;
  std::string token;
  Agent agent;
  std::vector<std::string> results;
};

// A process that keeps its state and directory picture between passes
// (`run`) and one that starts cold every time (`once`) see the same folder
// change under them: every pass must send the same manifest, write the same
// state file and account of what it left out, and report the same result.
TEST(WarmAgent, PassesOfARunMatchColdPassesByteForByte) {
  TempDir dir;
  const std::string folder = dir.sub("books");
  int64_t clock = wallNow().unixNanos();
  for (int i = 0; i < 8; ++i) {
    writeFile(folder + "/k" + std::to_string(i % 2) + "/f" + std::to_string(i), "data");
    setModTime(folder + "/k" + std::to_string(i % 2) + "/f" + std::to_string(i),
               clock - (60 + i) * kSec);
  }
  // Entries each pass leaves out, and counts in the account.
  for (const char* p :
       {".gizli", "k0/~$kilit", "k1/y.tmp", "k0/1/2/3/4/5/derin.csv", "k1/ileride.csv"}) {
    writeFile(folder + "/" + p, "skip");
    setModTime(folder + "/" + p, std::string_view(p).starts_with("k1/ileride") ? clock + 3600 * kSec
                                                                               : clock - 60 * kSec);
  }
  fs::create_symlink("f0", folder + "/k0/link");
  DevServerFixture server;
  server.setNote("not ü");
  Side warm(server, dir.sub("warm"), clock), cold(server, dir.sub("cold"), clock);
  Folder fw = warm.connect(folder), fc = cold.connect(folder);
  std::stop_source stopped;
  stopped.request_stop();

  // What the window shows: the summary the running agent keeps, or, once
  // someone else has written the file, what the file says.
  auto summaryMatchesFile = [&] {
    StateSummary kept = warm.agent.summary(fw).state;
    FolderState file = loadState(statePath(warm.agent.ConfigPath, fw.ID));
    EXPECT_EQ(kept, summaryOf(file));
  };

  std::mt19937 rng(4242);
  for (int round = 0; round < 40 && !::testing::Test::HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string p =
        folder + "/k" + std::to_string(rng() % 3) + "/g" + std::to_string(rng() % 5);
    std::error_code ec;
    switch (rng() % 7) {
      case 0:
        writeFile(p, std::string(rng() % 40, 'w'));
        break;
      case 1:
        fs::remove(p, ec);
        break;
      case 2:
        if (fs::exists(p)) setModTime(p, clock - int64_t(rng() % 30) * kSec);
        break;
      case 3:  // someone else rewrites both state files alike
        for (auto [side, f] : {std::pair{&warm, fw}, std::pair{&cold, fc}}) {
          std::string path = statePath(side->agent.ConfigPath, f.ID);
          FolderState s = loadState(path);
          s.Retry = true;
          s.Note = "başka bir not " + std::to_string(round);
          ASSERT_FALSE(writeState(path, s));
        }
        summaryMatchesFile();
        break;
      case 5: {  // a file the pass leaves out: too recent, or by its name
        const std::string q = rng() % 2 ? p : p + ".part";
        writeFile(q, "new");
        setModTime(q, clock - int64_t(rng() % 8) * kSec);
        break;
      }
      case 4:  // or removes them
        for (auto [side, f] : {std::pair{&warm, fw}, std::pair{&cold, fc}}) {
          ::unlink(statePath(side->agent.ConfigPath, f.ID).c_str());
        }
        summaryMatchesFile();
        break;
      default:
        break;
    }
    clock += int64_t(rng() % 4) * kSec;
    (void)warm.agent.Run(stopped.get_token(), Duration(0));
    ASSERT_FALSE(cold.agent.Once());
    ASSERT_EQ(warm.results.size(), cold.results.size());
    EXPECT_EQ(warm.results.back(), cold.results.back());
    EXPECT_EQ(warm.lastManifest(), cold.lastManifest());
    EXPECT_EQ(readFile(statePath(warm.agent.ConfigPath, fw.ID)),
              readFile(statePath(cold.agent.ConfigPath, fc.ID)));
    EXPECT_EQ(readFile(folderFilePath(warm.agent.ConfigPath, kSkippedFile, fw.ID)),
              readFile(folderFilePath(cold.agent.ConfigPath, kSkippedFile, fc.ID)));
    summaryMatchesFile();
  }
}

// One running agent over a folder that grows from ten files to many
// thousands between two passes and shrinks back: each pass matches a cold
// one, and nothing of the large table outlives it.
TEST(WarmAgent, FolderGrowingAndShrinkingBackBetweenPasses) {
  TempDir dir;
  const std::string folder = dir.sub("books");
  const std::string aside = dir.sub("aside");
  int64_t clock = wallNow().unixNanos();
  for (int i = 0; i < 10; ++i) {
    const std::string p = folder + "/k/f" + std::to_string(i);
    writeFile(p, "small " + std::to_string(i));
    setModTime(p, clock - (60 + i) * kSec);
  }
  for (int i = 0; i < 20000; ++i) {
    const std::string p = aside + "/d" + std::to_string(i % 20) + "/f" + std::to_string(i);
    writeFile(p, std::to_string(i));
    setModTime(p, clock - (120 + i % 50) * kSec);
  }
  DevServerFixture server;
  // At most one upload a pass: the tables are what this is about.
  server.setWanted([](const std::vector<std::string>& paths) {
    return std::vector<std::string>(paths.begin(), paths.begin() + (paths.empty() ? 0 : 1));
  });
  Side warm(server, dir.sub("warm"), clock), cold(server, dir.sub("cold"), clock);
  Folder fw = warm.connect(folder), fc = cold.connect(folder);
  std::stop_source stopped;
  stopped.request_stop();
  const std::string warmState = statePath(warm.agent.ConfigPath, fw.ID);
  const std::string coldState = statePath(cold.agent.ConfigPath, fc.ID);
  struct Step {
    const char* what;
    const char* from;  // renamed to `to` before the pass, when given
    const char* to;
    size_t files;
  };
  const std::string big = folder + "/big";
  const Step steps[] = {
      {"ten files", nullptr, nullptr, 10},       {"grown", "aside", "big", 20010},
      {"unchanged", nullptr, nullptr, 20010},    {"shrunk back", "big", "aside", 10},
      {"unchanged again", nullptr, nullptr, 10},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    if (st.from) {
      fs::rename(std::string(st.from) == "big" ? big : aside,
                 std::string(st.to) == "big" ? big : aside);
    }
    clock += 30 * kSec;
    (void)warm.agent.Run(stopped.get_token(), Duration(0));
    ASSERT_FALSE(cold.agent.Once());
    EXPECT_EQ(warm.results.back(), cold.results.back());
    EXPECT_EQ(warm.lastManifest(), cold.lastManifest());
    const std::string text = readFile(warmState);
    EXPECT_EQ(text, readFile(coldState));
    EXPECT_EQ(loadState(warmState).Files.size(), st.files);
  }
}

TEST(WarmFolder, KeepsWhatItWroteUntilTheFileChanges) {
  TempDir dir;
  const std::string path = dir.sub("state.json");
  constexpr size_t kMaxKept = 256 << 10;
  WarmFolder w{FolderScanner::Options{}, kMaxKept};
  FolderState s;
  s.Files["a.csv"] = {3, 42, Md5Sum::parse(std::string(32, 'a'))};
  s.Note = "not";
  ASSERT_FALSE(w.write(path, s, true));
  auto kept = w.take(path);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Files, s.Files);
  // Handed over: the next pass reads the file unless written again.
  EXPECT_FALSE(w.take(path));

  struct Case {
    const char* name;
    std::function<void()> change;
    bool keptAfter;
  };
  const Case cases[] = {
      {"untouched", [] {}, true},
      {"written by another process", [&] { ASSERT_FALSE(writeState(path, s)); }, false},
      {"removed", [&] { ::unlink(path.c_str()); }, false},
      {"date changed", [&] { setModTime(path, 1'000'000'000); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(w.write(path, s, true));
    c.change();
    EXPECT_EQ(w.take(path).has_value(), c.keptAfter);
  }

  // The same table written again: the same bytes as a whole new text.
  ASSERT_FALSE(w.write(path, s, true));
  FolderState later = s;
  later.LastRun = Time::fromUnixNanos(1'800'000'000 * kSec + 5, 10800);
  later.Note = "yeni not";
  ASSERT_FALSE(w.write(path, later, true, true));
  EXPECT_EQ(readFile(path), encodeState(later));
  EXPECT_TRUE(w.take(path));

  // A table whose text is too large to keep is encoded again, to the same bytes.
  FolderState big = s;
  char rel[32];
  for (int i = 0; static_cast<size_t>(i) * 100 < kMaxKept; ++i) {
    std::snprintf(rel, sizeof rel, "d%02d/f%06d.csv", i % 89, i);
    big.Files[rel] = {i, i * kSec, Md5Sum::parse(std::string(32, "0123456789abcdef"[i % 16]))};
  }
  ASSERT_FALSE(w.write(path, big, true));
  ASSERT_GT(readFile(path).size(), kMaxKept);
  FolderState bigLater = big;
  bigLater.Note = "büyük";
  ASSERT_FALSE(w.write(path, bigLater, true, true));
  EXPECT_EQ(readFile(path), encodeState(bigLater));
  auto keptBig = w.take(path);
  ASSERT_TRUE(keptBig);
  EXPECT_EQ(keptBig->Files, big.Files);

  // Text that would not read back as it is is never kept.
  FolderState odd = s;
  odd.Note = "bozuk \xff";
  ASSERT_FALSE(w.write(path, odd, true));
  EXPECT_FALSE(w.take(path));
  ASSERT_FALSE(w.write(path, s, false));
  EXPECT_FALSE(w.take(path));
}

}  // namespace
}  // namespace kavra
