#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/watch.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using testing::TempDir;
using testing::writeFile;

// The inotify instances this process holds.
int inotifyInstances() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  while (struct dirent* e = ::readdir(d)) {
    char target[256] = {};
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
    if (len > 0 && std::string(target, static_cast<size_t>(len)) == "anon_inode:inotify") ++n;
  }
  ::closedir(d);
  return n;
}

bool holds(const std::vector<int>& ids, int id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Many folders' watches share a few instances; each hears of its own
// directories only, and a directory two of them watch keeps its watch until
// the last lets it go.
TEST(DirWatchLinux, ManyWatchesShareFewInstancesAndHearOnlyTheirOwn) {
  TempDir dir;
  const int before = inotifyInstances();
  constexpr int kFolders = 100;  // beyond what one instance each would allow
  std::vector<std::unique_ptr<DirWatch>> watches;
  std::vector<std::string> roots;
  std::vector<int> ids;
  for (int i = 0; i < kFolders; ++i) {
    roots.push_back(dir.sub("f" + std::to_string(i)));
    std::filesystem::create_directories(roots.back());
    watches.push_back(newDirWatch());
    ASSERT_NE(watches.back(), nullptr);
    int error = 0;
    ids.push_back(watches.back()->add(roots.back(), error));
    ASSERT_GE(ids.back(), 0) << error;
  }
  EXPECT_LE(inotifyInstances() - before, 8);

  writeFile(roots[70] + "/a.csv", "a");
  writeFile(roots[3] + "/b.csv", "b");
  for (int i = 0; i < kFolders; ++i) {
    WatchEvents ev = watches[i]->take();
    EXPECT_FALSE(ev.everything) << i;
    EXPECT_EQ(!ev.changed.empty(), i == 70 || i == 3) << i;
    if (!ev.changed.empty()) {
      EXPECT_TRUE(holds(ev.changed, ids[i])) << i;
    }
  }

  // One directory watched by every folder's watch (some share an instance,
  // and so its watch): only those still holding it hear of it.
  const std::string common = dir.sub("common");
  std::filesystem::create_directories(common);
  std::vector<int> commonIds;
  for (auto& w : watches) {
    int error = 0;
    commonIds.push_back(w->add(common, error));
    ASSERT_GE(commonIds.back(), 0) << error;
  }
  for (int i = 0; i < kFolders - 1; ++i) watches[i]->remove(commonIds[i]);
  watches[5].reset();  // gone with all it held
  writeFile(common + "/c.csv", "c");
  for (int i = 0; i < kFolders; ++i) {
    if (!watches[i]) continue;
    WatchEvents ev = watches[i]->take();
    EXPECT_EQ(holds(ev.changed, commonIds[i]), i == kFolders - 1) << i;
  }

  // A removed directory is lost to its holder.
  ASSERT_EQ(::rmdir(roots[9].c_str()), 0);
  WatchEvents ev = watches[9]->take();
  EXPECT_TRUE(holds(ev.lost, ids[9]));

  watches.clear();
  EXPECT_EQ(inotifyInstances(), before);
}

}  // namespace
}  // namespace kavra
