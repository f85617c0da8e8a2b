/*
 * Checks the judge's rules without a scan: names, types, statuses and times are made up and handed
 * straight to its methods. The first three tests run tables of cases through a judge with empty
 * options, so no reader and no folder of our own affect them. The last test needs real
 * directories, because scanOptionsFor looks folders up by identity, and it changes the working
 * directory of the whole process for a while.
 */
#include "sync/scan/judge.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/files.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

constexpr int64_t kSec = 1'000'000'000;
// A fixed scan time, so that the settle limit can be tested to the nanosecond.
constexpr int64_t kNow = 1'700'000'000 * kSec;
// Any sum that is not empty would do: byFile asks only whether one is there.
const Md5Sum kSum = Md5Sum::parse("0123456789abcdef0123456789abcdef");

using Act = Verdict::Act;

TEST(Judge, ByNameAndType) {
  struct Case {
    const char* name;
    unsigned char type;
    int depth;
    Verdict want;
  };
  // The directory cases at depths 5 and 6 stand on either side of kMaxDirDepth and must change
  // with it.
  const Case cases[] = {
      {"rapor.xlsx", DT_REG, 1, {Act::File}},
      {"rapor.xlsx", DT_REG, 9, {Act::File}},  // files have no depth limit of their own
      {"Banka", DT_DIR, 1, {Act::Walk}},
      {"e", DT_DIR, 5, {Act::Walk}},
      {"f", DT_DIR, 6, {Act::Leave, SkipReason::TooDeep, true}},
      {"x", DT_UNKNOWN, 1, {Act::Status}},
      {".git", DT_DIR, 1, {Act::Leave, SkipReason::Ignored, true}},
      {".git", DT_DIR, 6, {Act::Leave, SkipReason::Ignored, true}},  // names before depth
      {"~$rapor.xlsx", DT_REG, 1, {Act::Leave, SkipReason::Ignored, false}},
      {"Thumbs.db", DT_UNKNOWN, 1, {Act::Leave, SkipReason::Ignored, false}},
      {".link", DT_LNK, 1, {Act::Leave, SkipReason::Ignored, false}},
      {"link", DT_LNK, 1, {Act::Leave, SkipReason::NotRegular}},
      {"pipe", DT_FIFO, 1, {Act::Leave, SkipReason::NotRegular}},
      {"sock", DT_SOCK, 1, {Act::Leave, SkipReason::NotRegular}},
      {"dev", DT_CHR, 1, {Act::Leave, SkipReason::NotRegular}},
  };
  const Judge judge(Time::fromUnixNanos(kNow), {});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " depth " + std::to_string(c.depth));
    // Compares reason and folder as well as act, so a File, Walk or Status answer must keep the
    // defaults of both.
    EXPECT_EQ(judge.byName(c.name, c.type, c.depth), c.want);
  }
}

TEST(Judge, ByStatus) {
  struct Case {
    mode_t mode;
    int depth;
    Verdict byStatus, fileStatus;
  };
  // A directory is walked by byStatus but refused by fileStatus, which is asked only about names
  // already listed as regular files.
  const Verdict notRegular{Act::Leave, SkipReason::NotRegular};
  const Case cases[] = {
      {S_IFREG | 0644, 1, {Act::File}, {Act::File}},
      {S_IFDIR | 0755, 5, {Act::Walk}, notRegular},
      {S_IFDIR | 0755, 6, {Act::Leave, SkipReason::TooDeep, true}, notRegular},
      {S_IFLNK | 0777, 1, notRegular, notRegular},
      {S_IFIFO | 0644, 1, notRegular, notRegular},
  };
  const Judge judge(Time::fromUnixNanos(kNow), {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    struct stat st {};
    st.st_mode = c.mode;
    EXPECT_EQ(judge.byStatus(st, c.depth), c.byStatus);
    EXPECT_EQ(judge.fileStatus(st), c.fileStatus);
  }
}

TEST(Judge, ByFile) {
  struct Case {
    const char* what;
    int64_t mod;
    int64_t size;
    bool hasPrevious;
    FileState previous;
    FileAct want;
  };
  // One time well past the 5 s of kSettle and one well ahead of the scan, so only the record
  // decides within each group.
  const int64_t old = kNow - 60 * kSec, future = kNow + 3600 * kSec;
  // At exactly 5 s the difference is not below kSettle and the file is hashed; 1 ns later it is
  // 4,999,999,999 ns and the file is too new.
  const Case cases[] = {
      {"new file", old, 5, false, {}, FileAct::Hash},
      {"unchanged", old, 5, true, {5, old, kSum}, FileAct::Reuse},
      {"size changed", old, 6, true, {5, old, kSum}, FileAct::Hash},
      {"time changed by 1ns", old, 5, true, {5, old + 1, kSum}, FileAct::Hash},
      {"record without a sum", old, 5, true, {5, old, {}}, FileAct::Hash},
      {"exactly five seconds old", kNow - 5 * kSec, 5, false, {}, FileAct::Hash},
      {"just under five seconds", kNow - 5 * kSec + 1, 5, false, {}, FileAct::TooNew},
      {"at the scan time", kNow, 5, false, {}, FileAct::TooNew},
      // Recent, not future: held back even with a matching record.
      {"recent with a record", kNow - kSec, 5, true, {5, kNow - kSec, kSum}, FileAct::TooNew},
      {"future, first seen", future, 5, false, {}, FileAct::TooNewKept},
      {"future, changed since", future, 6, true, {5, future, kSum}, FileAct::TooNewKept},
      {"future, unchanged", future, 5, true, {5, future, kSum}, FileAct::Reuse},
      {"future, unchanged, no sum", future, 5, true, {5, future, {}}, FileAct::Hash},
      {"one nanosecond ahead", kNow + 1, 5, false, {}, FileAct::TooNewKept},
  };
  const Judge judge(Time::fromUnixNanos(kNow), {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A case without a record must pass null, not its empty FileState, which would count as a
    // record of size 0.
    EXPECT_EQ(
        judge.byFile(Time::fromUnixNanos(c.mod), c.size, c.hasPrevious ? &c.previous : nullptr),
        c.want);
  }
}

TEST(Judge, OurFolderByIdentity) {
  ScanOptions opts;
  opts.ownKnown = true;
  opts.own = {7, 42};
  const Judge ours(Time::fromUnixNanos(kNow), opts);
  EXPECT_TRUE(ours.ours({7, 42}));
  // Both numbers must match: an inode number alone can recur on another device.
  EXPECT_FALSE(ours.ours({7, 43}));
  EXPECT_FALSE(ours.ours({8, 42}));
  const Judge none(Time::fromUnixNanos(kNow), {});
  // With ownKnown false the answer is no before `own` is compared, even for an identity of zeros.
  EXPECT_FALSE(none.ours({0, 0}));
}

TEST(ScanOptionsFor, LeavesOutTheConfigurationFolderAndRefusesToWriteIntoTheRoot) {
  testing::TempDir dir;
  ASSERT_FALSE(makeDirs(dir.sub("Muhasebe/.config/Kavra"), 0700));
  FileId cfg;
  // Looked up separately, to compare with what scanOptionsFor finds.
  ASSERT_TRUE(idOfPath(dir.sub("Muhasebe/.config/Kavra"), cfg));

  // Inside the folder: left out, known by identity.
  auto inside = scanOptionsFor(dir.sub("Muhasebe"), dir.sub("Muhasebe/.config/Kavra/desktop.json"));
  ASSERT_FALSE(inside.err) << inside.err.text();
  EXPECT_TRUE(inside.value.ownKnown);
  EXPECT_EQ(inside.value.own, cfg);

  // The folder itself: refused.
  auto root = scanOptionsFor(dir.sub("Muhasebe/.config/Kavra"),
                             dir.sub("Muhasebe/.config/Kavra/../Kavra/desktop.json"));
  // The path is spelled with "..", so only a comparison by identity can tell that it is the root.
  EXPECT_TRUE(root.err);

  // No folder known: the working directory, refused when the folder holds it.
  char was[4096];
  // The results are gathered first and checked only after the way back: a failed ASSERT leaves the
  // test at once, and later tests would then run in the wrong directory.
  ASSERT_NE(::getcwd(was, sizeof was), nullptr);
  ASSERT_EQ(::chdir(dir.sub("Muhasebe/.config").c_str()), 0);
  auto holds = scanOptionsFor(dir.sub("Muhasebe"), ".kavra-desktop.json");
  auto same = scanOptionsFor(dir.sub("Muhasebe/.config"), ".kavra-desktop.json");
  // Here the root lies below the working directory, so files written there stay outside it and the
  // scan may go on.
  auto apart = scanOptionsFor(dir.sub("Muhasebe/.config/Kavra"), ".kavra-desktop.json");
  ASSERT_EQ(::chdir(was), 0);
  ASSERT_TRUE(holds.err);
  // Only the working directory's refusal has these words, so this tells it from the one for the
  // root itself.
  EXPECT_NE(holds.err.text().find("çalışma klasörü"), std::string::npos) << holds.err.text();
  EXPECT_TRUE(same.err);
  EXPECT_FALSE(apart.err) << apart.err.text();
}

}  // namespace
}  // namespace kavra
