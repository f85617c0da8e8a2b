#include "sync/store/file_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace kavra {
namespace {

FileState rec(int64_t size) { return {size, size * 7, {}}; }

// The table against a std::map doing the same: byte order, the last of a
// repeated path winning, lookups of present and absent paths.
void expectSame(const FileTable& t, const std::map<std::string, FileState>& want) {
  ASSERT_EQ(t.size(), want.size());
  size_t i = 0;
  for (const auto& [path, state] : t) {
    auto it = want.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(i));
    EXPECT_EQ(path, it->first) << i;
    EXPECT_EQ(state, it->second) << path;
    EXPECT_EQ(t.indexOf(path), i);
    EXPECT_EQ(t.indexOf(path, i), i);
    ++i;
  }
  for (const auto& [path, state] : want) {
    const FileState* got = t.find(path);
    ASSERT_NE(got, nullptr) << path;
    EXPECT_EQ(*got, state);
    const std::string absent = path + "\x7f\x7f";
    EXPECT_EQ(t.find(absent) != nullptr, want.contains(absent)) << absent;
  }
}

TEST(FileTable, RowsAddedInAnyOrderAreSortedOnceAndTheLastRepeatWins) {
  // Byte order is not the walk's: "a-b" < "a/x" < "a0", and bytes above
  // 0x7f sort after ASCII; the empty path sorts first.
  const std::vector<std::string> names = {"a/x", "a-b", "a0",  "a", "",      "\xc3\xa7",
                                          "B",   "b",   "a/x", "",  "a\x01", "a/x/y"};
  FileTable t;
  std::map<std::string, FileState> want;
  for (size_t i = 0; i < names.size(); ++i) {
    t.add(names[i], rec(static_cast<int64_t>(i)));
    want[names[i]] = rec(static_cast<int64_t>(i));
  }
  t.sortByPath();
  expectSame(t, want);
  EXPECT_EQ(t.find("a/x")->Size, 8);
  EXPECT_EQ(t.find("")->Size, 9);

  // Hand-built tables, in and out of order, and copies compare by content.
  FileTable byHand;
  byHand["b"] = rec(7);
  byHand["a"] = rec(1);
  byHand["a"].Size = 2;
  EXPECT_EQ(byHand, (FileTable{{"b", rec(7)}, {"a", rec(9)}, {"a", {2, 7, {}}}}));
  EXPECT_FALSE(byHand == (FileTable{{"b", rec(7)}, {"a", rec(1)}}));
  EXPECT_FALSE(byHand == (FileTable{{"b", rec(7)}}));
  EXPECT_EQ(byHand.begin()->first, "a");

  FileTable copy = t;
  copy.keepIf([](std::string_view path, const FileState&) { return path.starts_with("a"); });
  std::erase_if(want, [](const auto& kv) { return !kv.first.starts_with("a"); });
  expectSame(copy, want);
}

TEST(FileTable, RandomBuildsMatchAnOrderedMap) {
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    FileTable t;
    std::map<std::string, FileState> want;
    const int n = static_cast<int>(rng() % 400);
    // Sometimes nearly in order, as a walk gives them, sometimes at random.
    const bool ordered = round % 2 == 0;
    for (int i = 0; i < n; ++i) {
      std::string path = "d" + std::to_string(rng() % 5) + (rng() % 3 == 0 ? "-" : "/");
      path += ordered ? std::to_string(1000 + i) : std::to_string(rng() % 300);
      t.add(path, rec(i));
      want[path] = rec(i);
    }
    t.sortByPath();
    ASSERT_NO_FATAL_FAILURE(expectSame(t, want));
    // More rows after a sort are merged into the order by the next one.
    for (int i = 0; i < 50; ++i) {
      const std::string path = "d" + std::to_string(rng() % 7) + "/" + std::to_string(rng() % 300);
      t.add(path, rec(-i));
      want[path] = rec(-i);
    }
    t.sortByPath();
    ASSERT_NO_FATAL_FAILURE(expectSame(t, want));
  }
}

}  // namespace
}  // namespace kavra
