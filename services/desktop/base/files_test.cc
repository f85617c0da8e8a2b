#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/error_matchers.h"
#include "testing/scoped.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using testing::HasError;
using testing::modeOf;
using testing::namesIn;
using testing::readFile;
using testing::ScopedUmask;
using testing::TempDir;
using testing::writeFile;

TEST(WriteFileAtomic, CreatesOwnerOnlyFileAndFoldersWhateverTheUmask) {
  ScopedUmask mask(0);
  TempDir dir;
  std::string path = dir.sub("one/two/desktop.json");
  ASSERT_OK(writeFileAtomic(path, "{}"));
  EXPECT_EQ(readFile(path), "{}");
  EXPECT_EQ(modeOf(path), 0600);
  EXPECT_EQ(modeOf(dir.sub("one")), 0700);
  EXPECT_EQ(modeOf(dir.sub("one/two")), 0700);

  // A replaced file is 0600 too, and nothing else stays in the folder.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_OK(writeFileAtomic(path, "{\"a\": 1}"));
  EXPECT_EQ(readFile(path), "{\"a\": 1}");
  EXPECT_EQ(modeOf(path), 0600);
  EXPECT_EQ(namesIn(dir.sub("one/two")), std::vector<std::string>{"desktop.json"});
}

// A name of the temporaries' shape in the folder written to may be anyone's
// file (an editor's, another user's in /tmp): a write leaves it alone, and
// only an explicit sweep removes such leftovers, of the names it is told
// are ours.
TEST(WriteFileAtomic, TouchesNoOtherFileAndOnlyTheSweepRemovesLeftovers) {
  TempDir dir;
  const std::string path = dir.sub("desktop.json");
  const std::string old = path + ".tmp-AAAAAA", fresh = path + ".tmp-BBBBBB";
  const std::string other = dir.sub("teklif.docx.tmp-AbC123");
  const std::string notOurs = dir.sub("notes.tmp-old");  // not a suffix of ours
  for (const auto& p : {old, fresh, other, notOurs}) writeFile(p, "{\"token\": \"t\"}");
  const long long hourAgo = (static_cast<long long>(::time(nullptr)) - 3600) * 1'000'000'000LL;
  for (const auto& p : {old, other, notOurs}) testing::setModTime(p, hourAgo);
  ASSERT_OK(writeFileAtomic(path, "{}"));
  EXPECT_EQ(readFile(path), "{}");
  for (const auto& p : {old, fresh, other, notOurs}) {
    EXPECT_EQ(readFile(p), "{\"token\": \"t\"}") << p;
  }

  const auto ours = [](std::string_view name) {
    return name == "desktop.json" || name.starts_with("state-");
  };
  sweepStaleTemps(dir.path(), ours);
  EXPECT_NE(::access(old.c_str(), F_OK), 0);
  EXPECT_EQ(::access(other.c_str(), F_OK), 0);  // not a file of ours
  EXPECT_EQ(::access(fresh.c_str(), F_OK), 0);  // may belong to a write under way
  EXPECT_EQ(::access(notOurs.c_str(), F_OK), 0);

  // The folder is not listed again at every sweep: one left behind now
  // waits for a later sweep.
  const std::string later = dir.sub("state-y.json.tmp-DDDDDD");
  writeFile(later, "{}");
  testing::setModTime(later, hourAgo);
  sweepStaleTemps(dir.path(), ours);
  EXPECT_EQ(::access(later.c_str(), F_OK), 0);
}

TEST(DirSyncBatch, WritesLandAndTheFolderIsSyncedAtTheEnd) {
  TempDir dir;
  {
    DirSyncBatch outer;
    DirSyncBatch inner;  // inert: the outer one syncs
    for (const char* name : {"a.json", "b.json", "sub/c.json"}) {
      ASSERT_OK(writeFileAtomic(dir.sub(name), name));
      EXPECT_EQ(readFile(dir.sub(name)), name);
    }
    EXPECT_OK(inner.flush());
    EXPECT_OK(outer.flush());
    // A folder gone before the batch syncs it is that folder's error.
    ASSERT_OK(writeFileAtomic(dir.sub("gone/d.json"), "d"));
    ASSERT_EQ(::unlink(dir.sub("gone/d.json").c_str()), 0);
    ASSERT_EQ(::rmdir(dir.sub("gone").c_str()), 0);
    EXPECT_THAT(outer.flush(), HasError("gone"));
    EXPECT_OK(outer.flush());  // nothing left to sync
  }
  // Outside a batch a write syncs on its own again.
  ASSERT_OK(writeFileAtomic(dir.sub("e.json"), "e"));
  EXPECT_EQ(readFile(dir.sub("e.json")), "e");
}

TEST(WriteFileAtomic, LeavesExistingFoldersAsTheyAre) {
  ScopedUmask mask(0);
  TempDir dir;
  std::string parent = dir.sub("shared");
  ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
  ASSERT_OK(writeFileAtomic(parent + "/new/desktop.json", "x"));
  EXPECT_EQ(modeOf(parent), 0755);
  EXPECT_EQ(modeOf(parent + "/new"), 0700);
}

TEST(WriteFileAtomic, FailureLeavesTheTargetUntouched) {
  TempDir dir;
  // The target is a directory: the rename fails.
  std::string target = dir.sub("desktop.json");
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  Error err = writeFileAtomic(target, "{}");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text().rfind("rename ", 0), 0u) << err.text();
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"desktop.json"});

  // A file where a folder should be: nothing is written.
  writeFile(dir.sub("blocker"), "old");
  err = writeFileAtomic(dir.sub("blocker/desktop.json"), "{}");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "mkdir " + dir.sub("blocker") + ": not a directory");
  EXPECT_EQ(readFile(dir.sub("blocker")), "old");

  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  std::string ro = dir.sub("ro");
  ASSERT_EQ(::mkdir(ro.c_str(), 0700), 0);
  writeFile(ro + "/desktop.json", "old");
  ASSERT_EQ(::chmod(ro.c_str(), 0500), 0);
  err = writeFileAtomic(ro + "/desktop.json", "new");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "open " + ro + "/desktop.json.tmp: permission denied");
  EXPECT_EQ(readFile(ro + "/desktop.json"), "old");
}

TEST(WriteFileAtomic, ContentThatFailsHalfwayLeavesTheTargetUntouched) {
  TempDir dir;
  const std::string path = dir.sub("state-x.json");
  writeFile(path, "old");
  Error err = writeFileAtomic(path, [](const PieceSink& put) {
    if (Error e = put(std::string(1 << 20, 'x'))) return e;
    return newError("stopped");
  });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "stopped");
  EXPECT_EQ(readFile(path), "old");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"state-x.json"});
}

TEST(WriteFileAtomic, ConcurrentWritersNeverMixTheirFiles) {
  TempDir dir;
  std::string path = dir.sub("state-x.json");
  const std::string a(100'000, 'a'), b(50'000, 'b');
  auto writer = [&](const std::string& data) {
    for (int i = 0; i < 50; ++i) EXPECT_OK(writeFileAtomic(path, data));
  };
  std::thread t1(writer, a), t2(writer, b);
  for (int i = 0; i < 200; ++i) {
    std::string got = readFile(path);
    EXPECT_TRUE(got.empty() || got == a || got == b) << got.size();
  }
  t1.join();
  t2.join();
  std::string got = readFile(path);
  EXPECT_TRUE(got == a || got == b);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"state-x.json"});
}

TEST(WriteAll, FinishesShortWritesToAFullPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string data(1 << 20, 'p');  // far more than a pipe holds
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_OK(writeAll(fds[1], data, "pipe"));
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_TRUE(got == data) << got.size();
  EXPECT_EQ(writeAll(-1, "x", "nowhere").text(), "write nowhere: bad file descriptor");
}

}  // namespace
}  // namespace kavra

namespace kavra {
namespace {

// One holder at a time, also between two opens in one process (as between
// processes); the lock goes with its holder; the file is owner-only and is
// never reached through a link.
TEST(FileLock, OneHolderAtATime) {
  testing::TempDir dir;
  const std::string path = dir.sub("pass-x.lock");
  {
    FileLock first = FileLock::tryTake(path);
    EXPECT_EQ(first.state(), FileLock::State::Held);
    EXPECT_EQ(testing::modeOf(path), 0600);
    EXPECT_EQ(FileLock::tryTake(path).state(), FileLock::State::Busy);
    FileLock moved = std::move(first);
    EXPECT_EQ(FileLock::tryTake(path).state(), FileLock::State::Busy);
  }
  EXPECT_EQ(FileLock::tryTake(path).state(), FileLock::State::Held);

  std::filesystem::create_symlink(path, dir.sub("link.lock"));
  EXPECT_EQ(FileLock::tryTake(dir.sub("link.lock")).state(), FileLock::State::Failed);
  EXPECT_EQ(FileLock::tryTake(dir.sub("missing/x.lock")).state(), FileLock::State::Failed);
}

}  // namespace
}  // namespace kavra
