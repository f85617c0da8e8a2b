#include "platform/folder_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/tempdir.h"

namespace kavra {
namespace {

using testing::TempDir;

class FolderLockTest : public ::testing::Test {
 protected:
  FolderLockTest() {
    ::mkdir(dir.sub("books").c_str(), 0700);
    ::mkdir(dir.sub("locks").c_str(), 0700);
  }
  FolderLock take() { return FolderLock::tryTake(dir.sub("books"), {dir.sub("locks")}); }

  TempDir dir;
};

TEST_F(FolderLockTest, OneHolderAtATimeAndTheOtherLearnsWho) {
  FolderLock first = take();
  ASSERT_EQ(first.state(), FolderLock::State::Held);
  // The folder reached by another path (a link to it) is the same folder.
  ASSERT_EQ(::symlink(dir.sub("books").c_str(), dir.sub("alias").c_str()), 0);
  FolderLock second = FolderLock::tryTake(dir.sub("alias"), {dir.sub("locks")});
  ASSERT_EQ(second.state(), FolderLock::State::Busy);
#if defined(__linux__)
  EXPECT_EQ(second.holder().pid, ::getpid());
  EXPECT_EQ(second.holder().user, userName(::geteuid()));
#endif
  EXPECT_EQ(second.path(), first.path());
  struct stat st {};
  ASSERT_EQ(::stat(first.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);  // any user may open it to lock it

  first = FolderLock();  // released
  EXPECT_EQ(take().state(), FolderLock::State::Held);
}

TEST_F(FolderLockTest, UnsafePlacesAreSkippedAndNothingIsFollowed) {
  // A folder others may write in without the sticky bit is passed over for
  // the next one.
  const std::string open = dir.sub("open");
  ::mkdir(open.c_str(), 0700);
  ::chmod(open.c_str(), 0777);
  FolderLock lock = FolderLock::tryTake(dir.sub("books"), {open, dir.sub("locks")});
  ASSERT_EQ(lock.state(), FolderLock::State::Held);
  EXPECT_EQ(lock.path().rfind(dir.sub("locks") + "/", 0), 0u) << lock.path();
  const std::string name = lock.path().substr(dir.sub("locks").size() + 1);
  lock = FolderLock();

  // A link, a named pipe or a folder in the lock file's place: never
  // followed, never waited on; the next place is taken.
  struct Case {
    const char* what;
    void (*plant)(const std::string& path, const std::string& target);
  };
  const Case cases[] = {
      {"link",
       [](const std::string& p, const std::string& t) { (void)::symlink(t.c_str(), p.c_str()); }},
      {"pipe", [](const std::string& p, const std::string&) { (void)::mkfifo(p.c_str(), 0666); }},
      {"folder", [](const std::string& p, const std::string&) { (void)::mkdir(p.c_str(), 0777); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir trap;
    ::chmod(trap.path().c_str(), 01777);
    c.plant(trap.sub(name), dir.sub("victim"));
    FolderLock l = FolderLock::tryTake(dir.sub("books"), {trap.path(), dir.sub("locks")});
    EXPECT_EQ(l.state(), FolderLock::State::Held);
    EXPECT_EQ(l.path(), dir.sub("locks/" + name));
    EXPECT_NE(::access(dir.sub("victim").c_str(), F_OK), 0);  // nothing made through the link
  }

  // No usable place, or no folder: no lock, and no error that stops a pass.
  EXPECT_EQ(FolderLock::tryTake(dir.sub("books"), {open}).state(), FolderLock::State::None);
  EXPECT_EQ(FolderLock::tryTake(dir.sub("gone"), {dir.sub("locks")}).state(),
            FolderLock::State::None);
}

}  // namespace
}  // namespace kavra
