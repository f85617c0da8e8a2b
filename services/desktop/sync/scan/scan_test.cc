#include "sync/scan/scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "sync/scan/hash.h"
#include "sync/store/account.h"
#include "sync/store/progress.h"
#include "testing/descriptor_limit.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int64_t kSecond = 1'000'000'000;
// 2023-11-14T22:13:20Z
constexpr int64_t kNow = 1'700'000'000 * kSecond;
constexpr char kHelloMD5[] = "5d41402abc4b2a76b9719d911017c592";  // "hello"
constexpr char kFakeMD5[] = "0123456789abcdef0123456789abcdef";

Md5Sum sum(std::string_view hex) { return Md5Sum::parse(hex); }
constexpr char kEmptySHA1[] = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

bool runningAsRoot() { return ::geteuid() == 0; }

class ScanTest : public ::testing::Test {
 protected:
  // Writes a file below the root with the given modification time.
  void put(const std::string& rel, const std::string& data,
           int64_t modNanos = kNow - 60 * kSecond) {
    testing::writeFile(dir_.sub(rel), data);
    testing::setModTime(dir_.sub(rel), modNanos);
  }
  void link(const std::string& target, const std::string& rel) {
    std::filesystem::create_symlink(target, dir_.sub(rel));
  }
  ScanOutput scan(const FileTable& previous = {}, const ScanWatch& watch = {}) {
    auto got = scanFolder(dir_.path(), previous, Time::fromUnixNanos(kNow), watch);
    EXPECT_FALSE(got.err) << got.err.text();
    return std::move(got.value);
  }
  static std::vector<std::string> paths(const ScanOutput& out) {
    std::vector<std::string> p;
    for (const Entry& e : out.entries) p.push_back(e.Path);
    return p;
  }

  testing::TempDir dir_;
};

TEST(Ignored, NamesLeftOutOfEveryScan) {
  struct Case {
    std::string name;
    bool want;
  };
  const Case cases[] = {
      {".git", true},
      {".DS_Store", true},
      {"~$Mizan.xlsx", true},
      {"~Mizan.xlsx", false},
      {"$~x", false},
      {"a.hidden", false},
      {"thumbs.db", true},
      {"Thumbs.DB", true},
      {"desktop.ini", true},
      {"DESKTOP.INI", true},
      {"DESKTOP.\u0130N\u0130", true},  // U+0130 lowers to 'i'
      {"DES\u212ATOP.ini", true},       // the Kelvin sign lowers to 'k'
      {"thumbs.db.xlsx", false},
      {"my thumbs.db", false},
      {"rapor.tmp", true},
      {"rapor.TMP", true},
      {"rapor.tmpx", false},
      {"indir.crdownload", true},
      {"indir.CrDownload", true},
      {"parca.part", true},
      {"parca.PARTIAL", true},
      {"dosya.download", true},
      {"part", false},
      {"tmp", false},
      {".tmp", true},
      {"rapor.\u0422MP", false},               // Cyrillic Te is not T
      {std::string("desktop.in\xff"), false},  // an invalid byte never matches
      {std::string("\xff.tmp"), true},         // but the suffix still does
      {"Şirket Mizanı.xlsx", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ignored(c.name), c.want);
  }
}

TEST_F(ScanTest, ListsFilesWithTheirRecords) {
  put("hello.txt", "hello", kNow - 10 * kSecond + 999'999'999);
  put("Banka/ocak.csv", "", kNow - 3600 * kSecond);
  ScanOutput out = scan();

  Entry hello{"hello.txt", 5, kHelloMD5, "2023-11-14T22:13:10Z", {}};
  Entry ocak{"Banka/ocak.csv", 0, "d41d8cd98f00b204e9800998ecf8427e", "2023-11-14T21:13:20Z", {}};
  EXPECT_THAT(out.entries, ElementsAre(hello, ocak));
  EXPECT_EQ(out.entries[0].modTime, Time::fromUnixNanos(kNow - 10 * kSecond + 999'999'999));
  FileTable want{
      {"hello.txt", {5, kNow - 10 * kSecond + 999'999'999, sum(kHelloMD5)}},
      {"Banka/ocak.csv", {0, kNow - 3600 * kSecond, sum("d41d8cd98f00b204e9800998ecf8427e")}}};
  EXPECT_EQ(out.files, want);
}

TEST_F(ScanTest, EmptyFolderGivesEmptyResults) {
  ScanOutput out = scan();
  EXPECT_THAT(out.entries, IsEmpty());
  EXPECT_THAT(out.files, IsEmpty());
  EXPECT_EQ(digestOf(out.entries), kEmptySHA1);
}

TEST_F(ScanTest, LeavesOutIgnoredFilesAndDirectories) {
  put("keep.xlsx", "x");
  put(".git/config", "x");
  put("indir.part/inside.xlsx", "x");
  put("~$keep.xlsx", "x");
  put("Alt/Thumbs.db", "x");
  put("Alt/rapor.TMP", "x");
  put("Alt/keep.csv", "x");
  EXPECT_THAT(paths(scan()), ElementsAre("Alt/keep.csv", "keep.xlsx"));
}

TEST_F(ScanTest, NeverListsOrFollowsLinksOrIrregularFiles) {
  testing::TempDir outside;
  testing::writeFile(outside.sub("secret.txt"), "s");
  testing::setModTime(outside.sub("secret.txt"), kNow - 60 * kSecond);
  put("real/a.txt", "a");
  link(dir_.sub("real/a.txt"), "to-file.txt");
  link(dir_.sub("real"), "to-dir");
  link(outside.path(), "to-outside");
  link("missing", "dangling.txt");
  ASSERT_EQ(::mkfifo(dir_.sub("pipe.txt").c_str(), 0600), 0);
  ScanOutput out = scan();
  EXPECT_THAT(paths(out), ElementsAre("real/a.txt"));
  EXPECT_EQ(out.files.size(), 1u);
}

// A link at the root itself is followed (the folder was connected through
// it; the pass checks the root first); a file as the root yields nothing.
TEST_F(ScanTest, RootThatIsALinkIsFollowedAndAFileYieldsNothing) {
  put("real/a.txt", "a");
  link(dir_.sub("real"), "root-link");
  auto linked = scanFolder(dir_.sub("root-link"), {}, Time::fromUnixNanos(kNow));
  ASSERT_FALSE(linked.err) << linked.err.text();
  EXPECT_THAT(paths(linked.value), ElementsAre("a.txt"));
  auto file = scanFolder(dir_.sub("real/a.txt"), {}, Time::fromUnixNanos(kNow));
  ASSERT_FALSE(file.err) << file.err.text();
  EXPECT_THAT(file.value.entries, IsEmpty());
  EXPECT_THAT(file.value.files, IsEmpty());
}

TEST_F(ScanTest, TakesOnlyFilesAtLeastFiveSecondsOld) {
  put("three.txt", "x", kNow - 3 * kSecond);
  put("almost.txt", "x", kNow - 5 * kSecond + 1);
  put("five.txt", "x", kNow - 5 * kSecond);
  put("now.txt", "x", kNow);
  put("future.txt", "x", kNow + 3600 * kSecond);
  ScanOutput out = scan();
  EXPECT_THAT(paths(out), ElementsAre("five.txt"));
  // The file dated in the future is remembered, to be listed once it stays the same.
  EXPECT_EQ(out.files.size(), 2u);
  EXPECT_EQ(out.files.count("future.txt"), 1u);
  EXPECT_THAT(paths(scan(out.files)), ElementsAre("future.txt", "five.txt"));
}

TEST_F(ScanTest, EntersDirectoriesOfAtMostFiveElements) {
  put("a/b/c/d/e/deepest.txt", "x");
  put("a/b/c/d/e/f/too-deep.txt", "x");
  EXPECT_THAT(paths(scan()), ElementsAre("a/b/c/d/e/deepest.txt"));
}

// The directories `doctor` counts for the watch limit are the ones a pass
// walks into: every directory left out by the scan's rules is left out here.
TEST_F(ScanTest, WalkedDirectoriesAreTheDirectoriesOfTheScan) {
  for (const char* rel : {"top.txt", "a/f", "a/b/f", "a/b/c/f", "a/b/c/d/f", "a/b/c/d/e/f",
                          "a/b/c/d/e/too-deep/f", ".hidden/f", ".hidden/inner/f", "Thumbs.db/f",
                          "x.partial/f", "~$lock/f", "own/f", "own/sub/f"}) {
    put(rel, "x");
  }
  link(dir_.sub("a"), "to-a");
  link(dir_.sub("a/b"), "a/to-b");
  auto options = scanOptionsFor(dir_.path(), dir_.sub("own/desktop.json"));
  ASSERT_FALSE(options.err) << options.err.text();

  std::set<std::string> walked;
  ASSERT_FALSE(walkedDirectories(dir_.path(), options.value,
                                 [&](std::string_view rel) { walked.emplace(rel); }));
  // Every directory walked holds a file: the directories the scan took files from.
  auto scanned = scanFolder(dir_.path(), {}, Time::fromUnixNanos(kNow), {}, options.value);
  ASSERT_FALSE(scanned.err) << scanned.err.text();
  std::set<std::string> fromScan;
  for (const Entry& e : scanned.value.entries) {
    const size_t slash = e.Path.rfind('/');
    fromScan.insert(slash == std::string::npos ? "" : e.Path.substr(0, slash));
  }
  EXPECT_EQ(walked, fromScan);
  EXPECT_EQ(walked, (std::set<std::string>{"", "a", "a/b", "a/b/c", "a/b/c/d", "a/b/c/d/e"}));
}

TEST_F(ScanTest, ReusesAnMD5OnlyWhenSizeTimeAndSumAllMatch) {
  const int64_t mod = kNow - 60 * kSecond + 123;
  struct Case {
    std::string what;
    FileState previous;
    std::string want;
  };
  const Case cases[] = {
      {"all match", {5, mod, sum(kFakeMD5)}, kFakeMD5},
      {"other size", {6, mod, sum(kFakeMD5)}, kHelloMD5},
      {"time off by a nanosecond", {5, mod + 1, sum(kFakeMD5)}, kHelloMD5},
      {"no stored sum", {5, mod, {}}, kHelloMD5},
  };
  put("f.txt", "hello", mod);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScanOutput out = scan({{"f.txt", c.previous}, {"gone.txt", {1, 1, sum(kFakeMD5)}}});
    ASSERT_EQ(out.entries.size(), 1u);
    EXPECT_EQ(out.entries[0].MD5, c.want);
    EXPECT_EQ(out.files, (FileTable{{"f.txt", {5, mod, sum(c.want)}}}));
  }
}

// The walk visits "a/b" before "a.txt" and "a-z", the reverse of the
// records' byte order; every record must still be found, new files hashed.
TEST_F(ScanTest, ReusesRecordsWhateverOrderTheWalkMeetsThem) {
  const int64_t mod = kNow - 60 * kSecond;
  for (const char* rel : {"a/b", "a/c/d", "a.txt", "a-z", "b", "new"}) put(rel, "hello", mod);
  FileTable previous;
  int n = 0;
  for (const char* rel : {"a-z", "a.txt", "a/b", "a/c/d", "b", "zz-gone"}) {
    previous[rel] = {5, mod, sum(std::string(31, 'a') + char('0' + n++))};
  }
  ScanOutput out = scan(previous);
  previous.keepIf([](std::string_view rel, const FileState&) { return rel != "zz-gone"; });
  previous["new"] = {5, mod, sum(kHelloMD5)};
  EXPECT_EQ(out.files, previous);
}

TEST_F(ScanTest, ListsNewestFirstAndEqualTimesByPath) {
  const int64_t t = kNow - 60 * kSecond;
  put("b.txt", "x", t);
  put("a/z.txt", "x", t);
  put("a.txt", "x", t);
  put("old.txt", "x", t - 1);
  put("new.txt", "x", t + 1);
  EXPECT_THAT(paths(scan()), ElementsAre("new.txt", "a.txt", "a/z.txt", "b.txt", "old.txt"));
}

TEST_F(ScanTest, KeepsTheNewestEntriesButEveryRecord) {
  const int64_t t = kNow - 60 * kSecond;
  char name[32];
  for (int i = 0; i <= 5000; ++i) {
    std::snprintf(name, sizeof name, "d%d/f%04d.txt", i % 7, i);
    // f0000 and f0001 share the oldest time; the greater path goes.
    put(name, std::to_string(i), i < 2 ? t - kSecond : t);
  }
  SkipAccount account;
  ScanOutput out = scan({}, {&account, nullptr});
  ASSERT_EQ(out.entries.size(), kMaxEntries);
  EXPECT_EQ(out.entries.back().Path, "d0/f0000.txt");
  EXPECT_EQ(account.total(), 1);
  EXPECT_THAT(account[SkipReason::OverLimit].paths, ElementsAre("d1/f0001.txt"));
  for (const Entry& e : out.entries) ASSERT_NE(e.Path, "d1/f0001.txt");
  ASSERT_EQ(out.files.size(), 5001u);
  EXPECT_EQ(out.files["d1/f0001.txt"].MD5.hex(), "c4ca4238a0b923820dcc509a6f75849b");  // "1"
  EXPECT_EQ(out.files["d2/f5000.txt"].MD5.hex(), "a35fe7f7fe8217b4369a0af4244d1fca");  // "5000"
}

TEST_F(ScanTest, LeavesOutWhatCannotBeRead) {
  if (runningAsRoot()) GTEST_SKIP() << "root reads everything";
  put("ok.txt", "x");
  put("locked.txt", "x");
  put("closed/inner.txt", "x");
  ASSERT_EQ(::chmod(dir_.sub("locked.txt").c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir_.sub("closed").c_str(), 0), 0);
  ScanOutput out = scan();
  EXPECT_THAT(paths(out), ElementsAre("ok.txt"));
  EXPECT_EQ(out.files.size(), 1u);
}

// One file or folder for each reason the scan leaves something out: each is
// named under its reason, and what is listed is exactly what a scan without
// an account lists.
TEST_F(ScanTest, TheAccountNamesEverythingLeftOutWithItsReason) {
  const bool locks = !runningAsRoot();  // root reads everything
  put("ok.txt", "x");
  put(".gizli", "x");
  put("rapor.tmp", "x");
  put(".git/config", "x");
  put("a/b/c/d/e/f/derin.txt", "x");
  put("a/b/c/d/e/sig.txt", "x");
  link("ok.txt", "kisayol");
  ASSERT_EQ(::mkfifo(dir_.sub("boru").c_str(), 0600), 0);
  if (locks) {
    put("kilitli.txt", "x");
    put("kapali/ic.txt", "x");
    ASSERT_EQ(::chmod(dir_.sub("kilitli.txt").c_str(), 0), 0);
    ASSERT_EQ(::chmod(dir_.sub("kapali").c_str(), 0), 0);
  }
  put("yeni.txt", "x", kNow - kSecond);
  put("ileride.txt", "x", kNow + 3600 * kSecond);
  put("caf\xe9.txt", "x");

  SkipAccount account;
  Progress progress;
  ScanOutput out = scan({}, {&account, &progress});
  EXPECT_THAT(paths(out), ElementsAre("a/b/c/d/e/sig.txt", "caf\xe9.txt", "ok.txt"));
  EXPECT_THAT(paths(scan()), ElementsAre("a/b/c/d/e/sig.txt", "caf\xe9.txt", "ok.txt"));

  EXPECT_THAT(account[SkipReason::Ignored].paths, ElementsAre(".git/", ".gizli", "rapor.tmp"));
  EXPECT_THAT(account[SkipReason::TooDeep].paths, ElementsAre("a/b/c/d/e/f/"));
  EXPECT_THAT(account[SkipReason::NotRegular].paths, ElementsAre("boru", "kisayol"));
  if (locks) {
    EXPECT_THAT(account[SkipReason::Unreadable].paths, ElementsAre("kapali/", "kilitli.txt"));
  }
  EXPECT_THAT(account[SkipReason::TooNew].paths, ElementsAre("ileride.txt", "yeni.txt"));
  EXPECT_THAT(account[SkipReason::BadName].paths, ElementsAre("caf\\xe9.txt"));
  EXPECT_EQ(account[SkipReason::OverLimit].count, 0);
  EXPECT_EQ(account.total(), locks ? 11 : 9);
  EXPECT_EQ(account.wantedUnsent(), 0);

  // Every file hashed was counted, bytes included; the one dated in the
  // future is hashed to be remembered.
  ProgressSnapshot p = progress.snapshot();
  EXPECT_EQ(p.hashFiles, 4);
  EXPECT_EQ(p.hashFilesTotal, 4);
  EXPECT_EQ(p.hashBytes, 4);
}

TEST(SkipAccount, KeepsTwoHundredPathsAndTheFullCountAndReadsBackItsJson) {
  SkipAccount a;
  for (int i = 0; i < 250; ++i) a.add(SkipReason::TooNew, "f" + std::to_string(i));
  a.add(SkipReason::Failed, "<b>x</b>.csv", "open: izin yok");
  EXPECT_EQ(a[SkipReason::TooNew].count, 250);
  EXPECT_EQ(a[SkipReason::TooNew].paths.size(), kMaxSkipPaths);
  EXPECT_EQ(a.wantedUnsent(), 1);
  const std::string text = encodeSkipped(a, true);
  EXPECT_THAT(text, ::testing::HasSubstr("\\u003cb\\u003ex"));
  auto back = decodeSkipped(text);
  ASSERT_FALSE(back.err) << back.err.text();
  EXPECT_EQ(back.value, a);
  EXPECT_TRUE(decodeSkipped("{\"too_new\": {\"count\": \"x\"}}").err);
  EXPECT_TRUE(decodeSkipped("{").err);
}

TEST_F(ScanTest, RootThatCannotBeReadFails) {
  auto missing = scanFolder(dir_.sub("nope"), {}, Time::fromUnixNanos(kNow));
  EXPECT_EQ(missing.err.text(), "stat " + dir_.sub("nope") + ": no such file or directory");
  EXPECT_TRUE(isNotExist(missing.err));

  if (runningAsRoot()) GTEST_SKIP() << "root reads everything";
  put("closed/inner.txt", "x");
  ASSERT_EQ(::chmod(dir_.sub("closed").c_str(), 0), 0);
  auto closed = scanFolder(dir_.sub("closed"), {}, Time::fromUnixNanos(kNow));
  EXPECT_EQ(closed.err.text(), "open " + dir_.sub("closed") + ": permission denied");
  EXPECT_THAT(closed.value.entries, IsEmpty());
  EXPECT_THAT(closed.value.files, IsEmpty());
}

using testing::DescriptorLimit;

// The scanner keeps its open files within a small bound, so a low descriptor
// limit costs nothing; when even an open fails for want of descriptors, the
// whole scan fails instead of leaving files out, and says which file it was.
TEST_F(ScanTest, FewDescriptorsListEveryFileOrFailTheScan) {
  for (int i = 0; i < 300; ++i) {
    put("d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt", std::to_string(i));
  }
  {
    DescriptorLimit limit(48);  // the bound, the walk's directories, some room
    ASSERT_TRUE(limit.ok());
    auto got = scanFolder(dir_.path(), {}, Time::fromUnixNanos(kNow));
    ASSERT_FALSE(got.err) << got.err.text();
    EXPECT_EQ(got.value.entries.size(), 300u);
    EXPECT_EQ(got.value.files.size(), 300u);
  }
  {
    DescriptorLimit limit(6);  // the root, a subfolder and a few files
    ASSERT_TRUE(limit.ok());
    auto got = scanFolder(dir_.path(), {}, Time::fromUnixNanos(kNow));
    ASSERT_TRUE(got.err);
    EXPECT_THAT(got.err.text(),
                ::testing::MatchesRegex("tarama yarıda kaldı, sonraki turda yinelenecek: open " +
                                        dir_.path() + "/d0/f[0-9]+\\.txt: too many open files"));
    EXPECT_THAT(got.value.entries, IsEmpty());
    EXPECT_THAT(got.value.files, IsEmpty());
  }
  // A file that truly cannot be read is still only left out (see
  // LeavesOutWhatCannotBeRead); with room again every file is listed.
  EXPECT_EQ(scan().entries.size(), 300u);
}

TEST(Digest, SortsLinesAndIgnoresModified) {
  Entry a{"a.txt", 1, "x", "2024-01-01T00:00:00Z", {}};
  Entry b{"b/c.txt", -2, "y", "2024-01-01T00:00:00Z", {}};
  // SHA-1 of "a.txt|1|x\nb/c.txt|-2|y\n"
  const std::string want = "472b9b032c20536eeffb5d2e9a1f973276967088";
  EXPECT_EQ(digestOf({a, b}), digestOf({b, a}));
  Entry later = a;
  later.Modified = "2025-06-01T12:00:00Z";
  EXPECT_EQ(digestOf({later, b}), digestOf({a, b}));
  EXPECT_NE(digestOf({a}), digestOf({a, b}));
  EXPECT_EQ(digestOf({}), kEmptySHA1);
  EXPECT_EQ(digestOf({a, b}), want);
}

TEST(FileMD5, StreamsTheWholeContent) {
  testing::TempDir dir;
  // Larger than one read block, and not a multiple of it.
  std::string big(3 * (1 << 20) + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  testing::writeFile(dir.sub("big.bin"), big);
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  ASSERT_EQ(EVP_Digest(big.data(), big.size(), sum, &n, EVP_md5(), nullptr), 1);
  std::string want;
  for (unsigned i = 0; i < n; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", sum[i]);
    want += hex;
  }
  auto got = fileMD5(dir.sub("big.bin"));
  ASSERT_FALSE(got.err) << got.err.text();
  EXPECT_EQ(got.value, want);

  auto missing = fileMD5(dir.sub("nope"));
  EXPECT_EQ(missing.err.text(), "open " + dir.sub("nope") + ": no such file or directory");
}

}  // namespace
}  // namespace kavra
