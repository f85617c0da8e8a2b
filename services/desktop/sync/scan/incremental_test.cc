#include "sync/scan/incremental.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/watch.h"
#include "sync/store/account.h"
#include "sync/store/progress.h"
#include "testing/descriptor_limit.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

namespace fs = std::filesystem;
using testing::setModTime;
using testing::TempDir;
using testing::writeFile;

constexpr int64_t kSec = 1'000'000'000;

// Everything a scan gives, as text, so that a difference shows where it is.
std::string describe(const Expected<ScanOutput>& out) {
  std::ostringstream s;
  if (out.err) s << "error: " << out.err.text() << "\n";
  for (const Entry& e : out.value.entries) {
    s << "entry " << e.Path << " " << e.Size << " " << e.MD5 << " " << e.Modified << " "
      << e.modTime.unixNanos() << "\n";
  }
  for (const auto& [rel, f] : out.value.files) {
    s << "record " << rel << " " << f.Size << " " << f.ModTime << " " << f.MD5.hex() << "\n";
  }
  s << "digest " << digestOf(out.value.entries) << "\n";
  return s.str();
}

int64_t nowNanos() { return wallNow().unixNanos(); }

// Writes `path` (parents made) and dates it `mod` nanoseconds.
void put(const std::string& path, const std::string& data, int64_t mod) {
  writeFile(path, data);
  setModTime(path, mod);
}

// What a scan told its watchers: the account of what it left out, and the
// hashing it planned and did.
struct Told {
  SkipAccount skipped;
  Progress progress;

  ScanWatch watch() { return {&skipped, &progress}; }
  std::string text() const {
    ProgressSnapshot p = progress.snapshot();
    std::ostringstream s;
    s << "skipped " << encodeSkipped(skipped, false) << "\nhashing " << p.hashFiles << "/"
      << p.hashFilesTotal << " files " << p.hashBytes << "/" << p.hashBytesTotal << " bytes, phase "
      << phaseKey(p.phase) << "\n";
    return s.str();
  }
};

// Runs one folder through the repeated scanner and, beside it, through a
// fresh full scan with the same records and the same time; every result,
// the account of what is left out and the hashing told included, must be
// the same.
class Twin {
 public:
  explicit Twin(std::string root, FolderScanner::Options o = {})
      : root_(std::move(root)), inc_(std::move(o)) {}

  // One pass at `now`; returns the repeated scanner's mode.
  FolderScanner::Mode pass(const Time& now, bool shuffleRecords = false) {
    FileTable previous = last_;
    bool isLast = !shuffleRecords;
    if (shuffleRecords && !previous.empty()) {
      // Records the scanner did not make: another process wrote the state.
      previous.state(0).MD5 = Md5Sum::parse(std::string(32, '0'));
      isLast = false;
    }
    Told toldFull, toldInc;
    auto full = scanFolder(root_, previous, now, toldFull.watch(), options_);
    auto inc = inc_.scan(root_, std::move(previous), now, isLast, toldInc.watch(), options_);
    EXPECT_EQ(describe(inc), describe(full));
    EXPECT_EQ(toldInc.text(), toldFull.text());
    last_ = inc.value.files;
    listed_.clear();
    for (const Entry& e : inc.value.entries) listed_.push_back(e.Path);
    skipped_ = toldInc.skipped;
    return inc_.lastMode();
  }

  FolderScanner& scanner() { return inc_; }
  void setOptions(const ScanOptions& o) { options_ = o; }
  // What the last pass listed, and what it left out.
  const std::vector<std::string>& listed() const { return listed_; }
  const SkipAccount& skipped() const { return skipped_; }
  const FileTable& records() const { return last_; }

 private:
  std::string root_;
  FolderScanner inc_;
  FileTable last_;
  ScanOptions options_;
  std::vector<std::string> listed_;
  SkipAccount skipped_;
};

// A regular file itself, not through a link.
bool isFile(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether a scan takes the file at `rel`.
bool visible(const std::string& rel) {
  size_t start = 0, parts = 0;
  for (;;) {
    size_t end = rel.find('/', start);
    std::string part = rel.substr(start, end == std::string::npos ? end : end - start);
    if (ignored(part) || ++parts > kMaxDirDepth + 1) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// One random change to the tree below `root`.
class Mutator {
 public:
  Mutator(std::string root, uint32_t seed) : root_(std::move(root)), rng_(seed) {}

  void step(int64_t now) {
    std::vector<std::string> files, dirs{""};
    std::error_code ec;
    for (fs::recursive_directory_iterator
             it(root_, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
      std::string rel = it->path().string().substr(root_.size() + 1);
      if (!it->is_symlink(ec) && it->is_directory(ec)) {
        dirs.push_back(rel);
      } else {
        files.push_back(rel);
      }
    }
    ec.clear();
    // A file given another name where no scan looks (outside the folder,
    // in an ignored directory or under an ignored name) and changed
    // through that name is seen at the next full walk only: changes are
    // made through names a scan takes.
    std::vector<std::string> seen;
    for (const std::string& f : files) {
      if (visible(f)) seen.push_back(f);
    }
    auto pick = [&](const std::vector<std::string>& v) { return v[rng_() % v.size()]; };
    auto under = [&](const std::string& dir) { return dir.empty() ? root_ : root_ + "/" + dir; };
    // Names that sort apart in a walk and in the record table ("2024/" and
    // "2024-01.xlsx", "a/" and "a.b") come without a suffix now and then.
    auto fresh = [&] {
      static const char* kNames[] = {
          "a", "b.csv", "Mizan 2025.xlsx", "c.tmp", ".gizli", "~$kilit",      "d",  "e-f",
          "e", "ö",     "x\xff",           "z",     "2024",   "2024-01.xlsx", "a.b"};
      std::string name = kNames[rng_() % std::size(kNames)];
      const unsigned suffix = rng_() % 5;
      return suffix == 4 ? name : name + std::to_string(suffix);
    };
    auto when = [&]() -> int64_t {
      switch (rng_() % 5) {
        case 0:
          return now - 3 * kSec;  // too recent
        case 1:
          return now + 3600 * kSec;  // in the future
        case 2:
          return now - 5 * kSec;  // exactly settled
        case 3:
          return now - int64_t(rng_() % 100000) * kSec;  // into the past
        default:
          return now - 60 * kSec;
      }
    };
    const unsigned op = rng_() % 17;
    try {
      switch (op) {
        case 0:
        case 1:
        case 2: {  // a new file, or new content for one
          std::string d = pick(dirs), name = fresh();
          std::string p = under(d) + "/" + name;
          if (fs::exists(fs::symlink_status(p, ec)) &&
              (!isFile(p) || !visible(d.empty() ? name : d + "/" + name))) {
            break;
          }
          put(p, std::string(rng_() % 64, char('a' + rng_() % 26)), when());
          break;
        }
        case 3: {  // a new directory, sometimes deep
          std::string p = under(pick(dirs)) + "/" + fresh();
          if (fs::exists(fs::symlink_status(p, ec))) break;
          fs::create_directories(p, ec);
          if (rng_() % 2) put(p + "/in", "x", when());
          break;
        }
        case 4: {  // new content, new date
          if (seen.empty()) break;
          std::string p = under(pick(seen));
          if (!fs::is_regular_file(fs::symlink_status(p, ec))) break;
          std::ofstream(p, std::ios::app) << "more";
          if (rng_() % 2) setModTime(p, when());
          break;
        }
        case 5: {  // new content of the same size, the date put back
          if (seen.empty()) break;
          std::string p = under(pick(seen));
          struct stat st;
          if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) break;
          std::string data(static_cast<size_t>(st.st_size), 'Q');
          writeFile(p, data);
          setModTime(p, int64_t(st.st_mtim.tv_sec) * kSec + st.st_mtim.tv_nsec);
          break;
        }
        case 6: {  // rename a file
          if (files.empty()) break;
          fs::rename(under(pick(files)), under(pick(dirs)) + "/" + fresh(), ec);
          break;
        }
        case 7: {  // rename a directory with everything in it
          std::string d = pick(dirs);
          if (d.empty()) break;
          std::string to = under(pick(dirs)) + "/" + fresh();
          if (to.rfind(under(d) + "/", 0) == 0) break;
          fs::rename(under(d), to, ec);
          break;
        }
        case 8: {  // delete a file
          if (files.empty()) break;
          fs::remove(under(pick(files)), ec);
          break;
        }
        case 9: {  // delete a directory, sometimes making it again with the same names
          std::string d = pick(dirs);
          if (d.empty()) break;
          std::vector<std::string> names;
          for (auto& e : fs::directory_iterator(under(d), ec)) {
            if (isFile(e.path().string())) names.push_back(e.path().filename().string());
          }
          fs::remove_all(under(d), ec);
          if (rng_() % 2) {
            fs::create_directories(under(d), ec);
            for (auto& n : names) put(under(d) + "/" + n, "again", when());
          }
          break;
        }
        case 10: {  // permissions
          std::string p = under(rng_() % 2 || files.empty() ? pick(dirs) : pick(files));
          if (p == root_ || fs::is_symlink(fs::symlink_status(p, ec))) break;
          ::chmod(p.c_str(), rng_() % 2 ? 0 : 0755);
          break;
        }
        case 11: {  // a file swapped for a link or a pipe
          if (files.empty()) break;
          std::string p = under(pick(files));
          fs::remove(p, ec);
          if (rng_() % 2) {
            ::symlink("f0", p.c_str());
          } else {
            ::mkfifo(p.c_str(), 0644);
          }
          break;
        }
        case 12: {  // a directory swapped for a link to another one
          std::string d = pick(dirs);
          if (d.empty()) break;
          fs::remove_all(under(d), ec);
          ::symlink(under(pick(dirs)).c_str(), under(d).c_str());
          break;
        }
        case 13: {  // touch into the future or the past
          if (seen.empty()) break;
          std::string p = under(pick(seen));
          if (fs::is_regular_file(fs::symlink_status(p, ec))) setModTime(p, when());
          break;
        }
        case 14: {  // a second name for a file, later written through either
          if (files.empty()) break;
          ::link(under(pick(files)).c_str(), (under(pick(dirs)) + "/" + fresh()).c_str());
          break;
        }
        default:
          break;  // nothing changes; only the time goes on
      }
    } catch (const std::runtime_error&) {
      // Refused by a directory made unreadable (when not run as root): nothing changes.
    }
  }

 private:
  std::string root_;
  std::mt19937 rng_;
};

// Makes every directory below `dir` enterable again, for the clean-up.
void openUp(const std::string& dir) {
  ::chmod(dir.c_str(), 0755);
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) openUp(e.path().string());
  }
}

uint32_t seedFromEnv() {
  const char* s = std::getenv("KAVRA_EQUIVALENCE_SEED");
  return s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : 20261216u;
}

TEST(FolderScanner, RandomChangesGiveWhatAFullScanGives) {
  const uint32_t seed = seedFromEnv();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (KAVRA_EQUIVALENCE_SEED repeats it)");
  TempDir dir;
  const std::string root = dir.sub("books");
  int64_t clock = nowNanos();
  for (int i = 0; i < 12; ++i) {
    put(root + "/d" + std::to_string(i % 3) + "/f" + std::to_string(i), std::string(i + 1, 'k'),
        clock - (100 + i) * kSec);
  }
  // Entries left out on both sides of names that a walk and the record
  // table order differently: "2024/" after "2024-01.xlsx" in the table, its
  // contents before it in a walk; and folders too deep to enter.
  for (const char* p : {"2024/.gizli", "2024-01.xlsx.tmp", "a/~$kilit", "a.b.part",
                        "2024/4/3/2/1/0/derin.csv", "d1/1/2/3/4/5/derin.csv"}) {
    put(root + "/" + p, "x", clock - 100 * kSec);
  }
  for (const char* p : {"2024/ileride.csv", "2024-01.xlsx", "a/b/ileride", "a.b"}) {
    put(root + "/" + p, "x", clock + 3600 * kSec);
  }
  // Our own folder inside, which the changes may also touch.
  put(root + "/d1/Kavra/desktop.json", "{}", clock - 100 * kSec);
  auto own = scanOptionsFor(root, root + "/d1/Kavra/desktop.json");
  ASSERT_FALSE(own.err) << own.err.text();
  Twin twin(root);
  twin.setOptions(own.value);
  Mutator mutate(root, seed);
  std::mt19937 rng(seed ^ 0x5eed);
  int partial = 0, unchanged = 0;
  for (int round = 0; round < 300 && !::testing::Test::HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int changes = static_cast<int>(rng() % 4);
    for (int c = 0; c < changes; ++c) mutate.step(clock);
    // The clock mostly runs on a little, sometimes stands, sometimes goes back.
    int64_t step = rng() % 8 == 0 ? -2 * kSec : static_cast<int64_t>(rng() % 4) * kSec;
    clock += step;
    auto mode = twin.pass(Time::fromUnixNanos(clock), rng() % 20 == 0);
    partial += mode == FolderScanner::Mode::Partial;
    unchanged += mode == FolderScanner::Mode::Unchanged;
  }
  openUp(root);
  // With the fixed seed the fast ways are taken often, not only full walks.
  if (!std::getenv("KAVRA_EQUIVALENCE_SEED")) {
    EXPECT_GT(partial, 20);
    EXPECT_GT(unchanged, 20);
  }
}

using testing::DescriptorLimit;

// Running out of descriptors in the middle of a repeated scan is a failure
// of the moment: the scan is the full scanner's, which fails and says so,
// and the next scan with room again gives what a full scan gives.
TEST(FolderScanner, AFailureOfTheMomentGivesTheFullScannersError) {
  TempDir dir;
  const std::string root = dir.sub("books");
  const int64_t t = nowNanos();
  for (int i = 0; i < 120; ++i) {
    put(root + "/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt", "old",
        t - 60 * kSec);
  }
  FolderScanner inc;
  auto first = inc.scan(root, {}, Time::fromUnixNanos(t), false);
  ASSERT_FALSE(first.err) << first.err.text();
  ASSERT_EQ(inc.lastMode(), FolderScanner::Mode::Full);
  // Every file changed: each must be opened and hashed again.
  for (int i = 0; i < 120; ++i) {
    put(root + "/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt", "new!",
        t - 30 * kSec);
  }
  const Time now = Time::fromUnixNanos(t + kSec);
  Told told;
  {
    DescriptorLimit limit(6);  // the root, a subfolder and a few files
    ASSERT_TRUE(limit.ok());
    auto got = inc.scan(root, first.value.files, now, true, told.watch());
    ASSERT_TRUE(got.err);
    EXPECT_THAT(got.err.text(),
                ::testing::MatchesRegex("tarama yarıda kaldı, sonraki turda yinelenecek: open " +
                                        root + "/d[0-2]/f[0-9]+\\.txt: too many open files"));
    EXPECT_TRUE(got.value.entries.empty());
    EXPECT_TRUE(got.value.files.empty());
    EXPECT_EQ(inc.lastMode(), FolderScanner::Mode::Cold);
  }
  // What was counted is the full scanner's count alone: every file it
  // planned to hash was hashed.
  ProgressSnapshot p = told.progress.snapshot();
  EXPECT_EQ(p.hashFiles, p.hashFilesTotal);
  EXPECT_EQ(p.hashBytes, p.hashBytesTotal);
  EXPECT_EQ(p.hashBytesTotal, 4 * p.hashFilesTotal);
  Told toldInc, toldFull;
  auto again = inc.scan(root, first.value.files, now, false, toldInc.watch());
  auto full = scanFolder(root, first.value.files, now, toldFull.watch());
  EXPECT_EQ(describe(again), describe(full));
  EXPECT_EQ(toldInc.text(), toldFull.text());
  EXPECT_EQ(again.value.entries.size(), 120u);
}

// A file too recent for one scan is taken by a later one although nothing
// in its directory changed; one dated in the future is taken once it has
// stayed the same over two scans.
TEST(FolderScanner, FilesLeftOutAsTooRecentAreTakenLater) {
  TempDir dir;
  const std::string root = dir.sub("books");
  const int64_t t = nowNanos();
  put(root + "/old.csv", "old", t - 100 * kSec);
  put(root + "/new.csv", "new", t - 2 * kSec);
  put(root + "/later.csv", "later", t + 20 * kSec);
  Twin twin(root);
  EXPECT_EQ(twin.pass(Time::fromUnixNanos(t)), FolderScanner::Mode::Full);
  EXPECT_EQ(twin.listed(), (std::vector<std::string>{"old.csv"}));
  EXPECT_EQ(twin.pass(Time::fromUnixNanos(t + 1 * kSec)), FolderScanner::Mode::Partial);
  EXPECT_EQ(twin.listed(), (std::vector<std::string>{"later.csv", "old.csv"}));
  EXPECT_EQ(twin.pass(Time::fromUnixNanos(t + 3 * kSec)), FolderScanner::Mode::Partial);
  // later.csv has passed its date (held back for its last seconds in between).
  EXPECT_EQ(twin.pass(Time::fromUnixNanos(t + 25 * kSec)), FolderScanner::Mode::Partial);
  EXPECT_EQ(twin.pass(Time::fromUnixNanos(t + 26 * kSec)), FolderScanner::Mode::Unchanged);
  EXPECT_EQ(twin.listed(), (std::vector<std::string>{"later.csv", "new.csv", "old.csv"}));
  // The clock set back behind the newest file.
  EXPECT_EQ(twin.pass(Time::fromUnixNanos(t + 1 * kSec)), FolderScanner::Mode::Partial);
}

// An export from a machine whose clock is ahead: held back while it may
// still be changing, listed as soon as two scans found it the same, by
// both scanners; changed in between, it waits for one more scan.
TEST(FolderScanner, AFileDatedInTheFutureIsListedOnceItStaysTheSame) {
  TempDir dir;
  const std::string root = dir.sub("books");
  const int64_t t = nowNanos();
  const int64_t ahead = t + 3 * 3600 * kSec;
  put(root + "/ihracat.xml", "v1", ahead);
  put(root + "/old.csv", "old", t - 100 * kSec);
  Twin twin(root);
  twin.pass(Time::fromUnixNanos(t));
  EXPECT_EQ(twin.listed(), (std::vector<std::string>{"old.csv"}));
  EXPECT_EQ(twin.skipped()[SkipReason::TooNew].paths, (std::vector<std::string>{"ihracat.xml"}));
  EXPECT_EQ(twin.records().count("ihracat.xml"), 1u);  // remembered for the next scan

  put(root + "/ihracat.xml", "v2!", ahead + kSec);  // changed meanwhile
  twin.pass(Time::fromUnixNanos(t + 30 * kSec));
  EXPECT_EQ(twin.listed(), (std::vector<std::string>{"old.csv"}));
  EXPECT_EQ(twin.skipped()[SkipReason::TooNew].count, 1);

  twin.pass(Time::fromUnixNanos(t + 60 * kSec));
  EXPECT_EQ(twin.listed(), (std::vector<std::string>{"ihracat.xml", "old.csv"}));
  EXPECT_EQ(twin.skipped()[SkipReason::TooNew].count, 0);
  twin.pass(Time::fromUnixNanos(t + 90 * kSec));
  EXPECT_EQ(twin.listed(), (std::vector<std::string>{"ihracat.xml", "old.csv"}));
}

// The folder of our own files inside a connected folder (reached here
// through a link, as `--config` might name it) is never listed by either
// scanner, and not counted as something the user must act on.
TEST(FolderScanner, OurOwnFolderIsNeverListed) {
  TempDir dir;
  const std::string root = dir.sub("books");
  const int64_t t = nowNanos();
  put(root + "/mizan.xlsx", "m", t - 100 * kSec);
  for (const char* name : {"desktop.json", "state-1.json", "skipped-1.json", "preferences.json",
                           "pass-1.lock", "desktop.json.tmp123"}) {
    put(root + "/ayarlar/Kavra/" + name, "{\"token\": \"gizli\"}", t - 100 * kSec);
  }
  put(root + "/ayarlar/other.csv", "o", t - 100 * kSec);
  fs::create_directory_symlink(root + "/ayarlar/Kavra", dir.sub("cfg-link"));
  auto opts = scanOptionsFor(root, dir.sub("cfg-link/desktop.json"));
  ASSERT_FALSE(opts.err) << opts.err.text();
  Twin twin(root);
  twin.setOptions(opts.value);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    twin.pass(Time::fromUnixNanos(t + i * kSec));
    EXPECT_EQ(twin.listed(), (std::vector<std::string>{"ayarlar/other.csv", "mizan.xlsx"}));
    EXPECT_EQ(twin.skipped().total(), 0);
    put(root + "/ayarlar/Kavra/state-1.json", "{}", t - 50 * kSec);  // our own write
  }
}

// A name given to a file from outside the folder changes only its link
// count, which no directory's watch reports; a write through that name is
// reported nowhere in the folder. The file's own watch marks its directory.
TEST(FolderScanner, AnEditThroughALinkMadeOutsideIsSeen) {
  TempDir dir;
  const std::string root = dir.sub("books");
  const int64_t t = nowNanos();
  put(root + "/alt/fatura.xml", "v1", t - 100 * kSec);
  put(root + "/other.csv", "o", t - 100 * kSec);
  ASSERT_EQ(::mkdir(dir.sub("outside").c_str(), 0700), 0);
  Twin twin(root);
  EXPECT_EQ(twin.pass(Time::fromUnixNanos(t)), FolderScanner::Mode::Full);
  EXPECT_EQ(twin.pass(Time::fromUnixNanos(t + kSec)), FolderScanner::Mode::Unchanged);

  ASSERT_EQ(::link((root + "/alt/fatura.xml").c_str(), dir.sub("outside/f").c_str()), 0);
  put(dir.sub("outside/f"), "version two", t - 50 * kSec);
  EXPECT_NE(twin.pass(Time::fromUnixNanos(t + 2 * kSec)), FolderScanner::Mode::Unchanged);
  const FileTable& rec = twin.records();
  ASSERT_EQ(rec.count("alt/fatura.xml"), 1u);
  EXPECT_EQ(rec.state(rec.indexOf("alt/fatura.xml")).Size, 11);
}

// A watch that tells nothing it is not asked to: every call goes to a real
// one, and `trusted` can be overridden.
class WrappedWatch : public DirWatch {
 public:
  WrappedWatch(std::unique_ptr<DirWatch> real, bool trusted)
      : real_(std::move(real)), trusted_(trusted) {}
  bool trusted(int fd) override { return trusted_ && real_->trusted(fd); }
  int add(const std::string& path, int& error) override { return real_->add(path, error); }
  void remove(int id) override { real_->remove(id); }
  WatchEvents take() override { return real_->take(); }

 private:
  std::unique_ptr<DirWatch> real_;
  bool trusted_;
};

void smallTree(const std::string& root, int64_t t) {
  for (int i = 0; i < 6; ++i) {
    put(root + "/k" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".csv", "x",
        t - 60 * kSec);
  }
}

// Each way back to a full walk, forced, gives the full walk's result.
TEST(FolderScanner, FallsBackToAFullWalk) {
  const int64_t t = nowNanos();
  struct Case {
    const char* name;
    std::function<FolderScanner::Options()> options;
    std::function<void(const std::string& root)> change;
    FolderScanner::Mode expected;
  };
  const Case cases[] = {
      {"file system not trusted",
       [] {
         FolderScanner::Options o;
         o.newWatch = [] { return std::make_unique<WrappedWatch>(newDirWatch(), false); };
         return o;
       },
       [&](const std::string& root) { put(root + "/k0/new.csv", "n", t - 60 * kSec); },
       FolderScanner::Mode::Cold},
      {"no watch on this system",
       [] {
         FolderScanner::Options o;
         o.newWatch = [] { return std::unique_ptr<DirWatch>(); };
         return o;
       },
       [&](const std::string& root) { put(root + "/k0/new.csv", "n", t - 60 * kSec); },
       FolderScanner::Mode::Cold},
      {"time for the periodic full walk",
       [] {
         FolderScanner::Options o;
         o.fullEvery = std::chrono::seconds(0);
         return o;
       },
       [&](const std::string&) {}, FolderScanner::Mode::Full},
      {"folder replaced by another with the same name", [] { return FolderScanner::Options{}; },
       [&](const std::string& root) {
         fs::rename(root, root + "-old");
         smallTree(root, t);
         put(root + "/k1/other.csv", "other", t - 60 * kSec);
       },
       FolderScanner::Mode::Full},
      {"folder moved away", [] { return FolderScanner::Options{}; },
       [&](const std::string& root) { fs::rename(root, root + "-gone"); },
       FolderScanner::Mode::Cold},
      // A link at the root is followed: the same folder, walked again in full.
      {"folder replaced by a link to a folder", [] { return FolderScanner::Options{}; },
       [&](const std::string& root) {
         fs::rename(root, root + "-real");
         fs::create_directory_symlink(root + "-real", root);
       },
       FolderScanner::Mode::Full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string root = dir.sub("books");
    smallTree(root, t);
    Twin twin(root, c.options());
    twin.pass(Time::fromUnixNanos(t));
    c.change(root);
    EXPECT_EQ(twin.pass(Time::fromUnixNanos(t + kSec)), c.expected);
  }
}

bool writeProc(const char* path, const std::string& value) {
  std::ofstream f(path);
  f << value;
  f.flush();
  return static_cast<bool>(f);
}

std::string readProc(const char* path) {
  std::ifstream f(path);
  std::string v;
  f >> v;
  return v;
}

// An overflowed event queue: the events lost, the next scan walks it all.
TEST(FolderScanner, QueueOverflowFallsBackToAFullWalk) {
  const char* knob = "/proc/sys/fs/inotify/max_queued_events";
  const std::string saved = readProc(knob);
  if (::geteuid() != 0 || saved.empty() || !writeProc(knob, "4")) {
    GTEST_SKIP() << "needs root to shorten the event queue";
  }
  struct Restore {
    const char* knob;
    std::string value;
    ~Restore() { writeProc(knob, value); }
  } restore{knob, saved};
  TempDir dir;
  const std::string root = dir.sub("books");
  const int64_t t = nowNanos();
  smallTree(root, t);
  Twin twin(root);
  // The queue's length is fixed when the watch is made: restore the
  // setting at once.
  twin.pass(Time::fromUnixNanos(t));
  writeProc(knob, saved);
  for (int i = 0; i < 20; ++i) put(root + "/k1/n" + std::to_string(i), "n", t - 30 * kSec);
  EXPECT_EQ(twin.pass(Time::fromUnixNanos(t + kSec)), FolderScanner::Mode::Full);
  put(root + "/k2/after", "a", t - 30 * kSec);
  EXPECT_EQ(twin.pass(Time::fromUnixNanos(t + 2 * kSec)), FolderScanner::Mode::Partial);
}

// The system's limit of watches reached: said once, then full scans.
// Runs in a child of its own user namespace, whose limit it may lower
// without touching anyone else's.
TEST(FolderScanner, WatchLimitFallsBackToFullScansAndSaysSoOnce) {
  TempDir dir;
  const std::string root = dir.sub("books");
  const int64_t t = nowNanos();
  smallTree(root, t);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const uid_t uid = ::geteuid();
    if (::unshare(CLONE_NEWUSER) != 0) ::_exit(77);
    if (!writeProc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1")) {
      ::_exit(77);
    }
    if (!writeProc("/proc/sys/user/max_inotify_watches", "2")) ::_exit(77);
    std::vector<std::string> told;
    FolderScanner::Options o;
    o.log = [&](const std::string& m) { told.push_back(m); };
    FolderScanner inc(std::move(o));
    FileTable last;
    for (int i = 0; i < 3; ++i) {
      if (i == 1) put(root + "/k0/new.csv", "n", t - 60 * kSec);
      Time now = Time::fromUnixNanos(t + i * kSec);
      auto full = scanFolder(root, last, now);
      auto got = inc.scan(root, last, now, true);
      if (describe(got) != describe(full)) ::_exit(1);
      if (inc.lastMode() != FolderScanner::Mode::Cold) ::_exit(2);
      last = got.value.files;
    }
    if (told.size() != 1 || told[0].find("izleme sınırına") == std::string::npos) ::_exit(3);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no user namespace of our own here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: results differ, 2: not a full scan, 3: not said once";
}

// A file system mounted inside the folder, and unmounted again: that folder
// is walked whole, a folder beside it is not. The folder's name has a space,
// which the mount table spells escaped.
TEST(FolderScanner, MountsInsideTheFolderFallBackToAFullWalk) {
  TempDir dir;
  const std::string root = dir.sub("the books");
  const std::string beside = dir.sub("the books 2");
  const int64_t t = nowNanos();
  smallTree(root, t);
  smallTree(beside, t);
  Twin twin(root), other(beside);
  twin.pass(Time::fromUnixNanos(t));
  other.pass(Time::fromUnixNanos(t));
  const std::string point = root + "/k1";
  if (::mount("kavra-test", point.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string point;
    bool done = false;
    ~Unmount() {
      if (!done) ::umount2(point.c_str(), MNT_DETACH);
    }
  } unmount{point};
  put(root + "/k1/on-tmpfs.csv", "t", t - 60 * kSec);
  EXPECT_EQ(twin.pass(Time::fromUnixNanos(t + kSec)), FolderScanner::Mode::Full);
  EXPECT_EQ(other.pass(Time::fromUnixNanos(t + kSec)), FolderScanner::Mode::Unchanged);
  put(root + "/k1/more.csv", "m", t - 60 * kSec);
  EXPECT_EQ(twin.pass(Time::fromUnixNanos(t + 2 * kSec)), FolderScanner::Mode::Partial);
  ASSERT_EQ(::umount(point.c_str()), 0);
  unmount.done = true;
  EXPECT_EQ(twin.pass(Time::fromUnixNanos(t + 3 * kSec)), FolderScanner::Mode::Full);
  EXPECT_EQ(other.pass(Time::fromUnixNanos(t + 3 * kSec)), FolderScanner::Mode::Unchanged);
}

}  // namespace
}  // namespace kavra
