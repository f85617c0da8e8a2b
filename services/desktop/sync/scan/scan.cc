// The folder scanner. One thread walks the tree in order; files whose MD5
// must be computed are opened by the walker and hashed on a small pool of
// workers (sync/hash.h), and their results are filled in after the walk, so
// the outcome is exactly what a sequential scan would give.
//
// A file that cannot be read for good (no permission, gone, a link) is left
// out. A failure that says nothing about the file but only about this moment
// (too many open files, no memory, an interruption) fails the whole scan
// instead: a manifest that silently lacks files would tell the server they
// were gone.
#include "sync/scan/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/utf8.h"
#include "platform/system.h"
#include "sync/scan/hash.h"
#include "sync/store/account.h"
#include "sync/store/progress.h"

namespace kavra {
namespace {

// One directory's entries, gathered before any is visited so that the
// visit follows the byte order of the names. The names of every directory
// open on the walk share one buffer, the lists one vector, each directory
// using the stretch after its parent's.
struct Child {
  size_t name;  // offset in Listing::names, NUL-terminated
  size_t size;
  unsigned char type;
};

struct Listing {
  std::string names;
  std::vector<Child> children;
};

class Walker {
 public:
  Walker(const std::string& root, const FileTable& previous, const Time& now,
         const ScanWatch& watch)
      : root_(root), previous_(previous), now_(now), watch_(watch), pool_(watch.progress) {
    found_.reserve(previous);
  }

  // Walks the open directory `fd` (owned), whose relative path has `depth`
  // elements and is prefix_ without its final "/". Returns the listing error.
  Error walkDir(int fd, int depth, const std::string& shownPath);
  ScanOutput finish();
  // The first transient failure met, which makes the whole scan fail.
  const Error& cutShort() const { return cutShort_; }

 private:
  // Notes a transient failure of `op` on prefix_ + `name`; the walk then stops.
  void fail(std::string_view op, std::string_view name, int code);

  void visit(int dirfd, const char* name, std::string_view view, unsigned char type, int depth);
  void takeFile(int dirfd, const char* name, std::string_view view, const struct stat& st);

  FileState takeRecord(std::string_view name);
  // Counts prefix_ + name (+ "/" for a folder) in the account, if one is kept.
  void skip(SkipReason why, std::string_view name, bool folder = false);

  const std::string& root_;
  Error cutShort_;
  const FileTable& previous_;  // the records the new ones start from
  const Time now_;
  const ScanWatch watch_;
  size_t cursor_ = 0;   // the record after the one found last
  std::string prefix_;  // relative path of the directory being walked, plus "/"
  std::string path_;    // room for a path looked up
  FoundFiles found_;
  Listing listing_;
  FileHasher pool_;
};

// Appends the entries of `d` to `out`, sorted by name.
Error readChildren(DIR* d, const std::string& shownPath, Listing& out) {
  const size_t first = out.children.size();
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) return osError("readdirent", shownPath, errno);
      break;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    out.children.push_back({out.names.size(), name.size(), e->d_type});
    out.names.append(name).push_back('\0');
  }
  const char* names = out.names.data();
  std::sort(out.children.begin() + static_cast<std::ptrdiff_t>(first), out.children.end(),
            [names](const Child& a, const Child& b) {
              return std::string_view(names + a.name, a.size) <
                     std::string_view(names + b.name, b.size);
            });
  return {};
}

Error Walker::walkDir(int fd, int depth, const std::string& shownPath) {
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int code = errno;
    ::close(fd);
    return osError("fdopendir", shownPath, code);
  }
  const size_t first = listing_.children.size(), namesMark = listing_.names.size();
  Error err = readChildren(d, shownPath, listing_);
  const size_t end = listing_.children.size();
  if (!err) {
    // Indexes, not references: a subdirectory's listing may move the buffers.
    for (size_t i = first; i < end && !cutShort_; ++i) {
      const Child c = listing_.children[i];
      const char* name = listing_.names.data() + c.name;
      visit(::dirfd(d), name, {name, c.size}, c.type, depth + 1);
    }
  }
  listing_.children.resize(first);
  listing_.names.resize(namesMark);
  ::closedir(d);
  return err;
}

unsigned char typeOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISREG(st.st_mode)) return DT_REG;
  return DT_UNKNOWN;  // anything else is passed over
}

// `depth` is the number of elements of the child's relative path.
void Walker::fail(std::string_view op, std::string_view name, int code) {
  if (cutShort_) return;
  std::string path = root_;
  path.append("/").append(prefix_).append(name);
  cutShort_ = scanCutShort(op, path, code);
}

void Walker::visit(int dirfd, const char* name, std::string_view view, unsigned char type,
                   int depth) {
  if (ignored(view)) return skip(SkipReason::Ignored, view, type == DT_DIR);
  struct stat st;
  bool haveStat = false;
  if (type == DT_UNKNOWN) {
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (transient(errno)) fail("lstat", view, errno);
      return skip(SkipReason::Unreadable, view);
    }
    haveStat = true;
    type = typeOf(st);
    if (type == DT_UNKNOWN) return skip(SkipReason::NotRegular, view);
  }
  if (type == DT_DIR) {
    if (depth > kMaxDirDepth) return skip(SkipReason::TooDeep, view, true);
    int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (transient(errno)) fail("open", view, errno);
      return skip(SkipReason::Unreadable, view, true);
    }
    size_t mark = prefix_.size();
    prefix_.append(view).push_back('/');
    // An unreadable subdirectory is left out, one that could not be read
    // just now fails the scan.
    Error err = walkDir(fd, depth, prefix_);
    const OsError* os = errorAs<OsError>(err);
    if (os && transient(os->code) && !cutShort_)
      cutShort_ = scanCutShort(os->op, root_ + "/" + prefix_, os->code);
    prefix_.resize(mark);
    if (err) skip(SkipReason::Unreadable, view, true);
    return;
  }
  if (type != DT_REG) return skip(SkipReason::NotRegular, view);
  if (!haveStat && ::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (transient(errno)) fail("lstat", view, errno);
    return skip(SkipReason::Unreadable, view);
  }
  if (!S_ISREG(st.st_mode)) return skip(SkipReason::NotRegular, view);
  takeFile(dirfd, name, view, st);
}

void Walker::takeFile(int dirfd, const char* name, std::string_view view, const struct stat& st) {
  const Time mod = modTime(st);
  // Files written in the last moments may still be changing.
  if (timeSub(now_, mod) < kSettle) return skip(SkipReason::TooNew, view);
  FileState rec = takeRecord(view);
  const int64_t size = static_cast<int64_t>(st.st_size);
  if (rec.Size != size || rec.ModTime != mod.unixNanos() || rec.MD5.empty()) {
    rec.Size = size;
    rec.ModTime = mod.unixNanos();
    rec.MD5.clear();
    pool_.makeRoom();
    // Non-blocking, so that a pipe put in the file's place cannot stall the scan.
    int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (transient(errno)) fail("open", view, errno);
      return skip(SkipReason::Unreadable, view);
    }
    if (watch_.progress) watch_.progress->addHashPlanned(size);
    pool_.add(found_.size(), fd, size);
  }
  found_.add(prefix_, view, rec, mod);
}

// A copy of the previous record of prefix_ + name, or a new empty record
// (size -1, so that it never looks unchanged). The walk meets paths almost
// in the table's byte order, so the record after the last one found is
// nearly always the next one wanted.
FileState Walker::takeRecord(std::string_view name) {
  size_t i = FileTable::npos;
  if (cursor_ < previous_.size() && previous_.pathIs(cursor_, prefix_, name)) {
    i = cursor_;
  } else {
    path_.assign(prefix_).append(name);
    i = previous_.indexOf(path_);
  }
  if (i == FileTable::npos) return FileState{-1, 0, {}};
  cursor_ = i + 1;
  return previous_.state(i);
}

void Walker::skip(SkipReason why, std::string_view name, bool folder) {
  if (!watch_.skipped) return;
  std::string path;
  path.reserve(prefix_.size() + name.size() + 1);
  path.append(prefix_).append(name);
  if (folder) path.push_back('/');
  watch_.skipped->add(why, path);
}

ScanOutput Walker::finish() {
  for (FileHasher::Result& r : pool_.finish()) {
    if (r.md5.empty() && transient(r.code) && !cutShort_) {
      cutShort_ =
          scanCutShort("read", root_ + "/" + std::string(found_.table.path(r.index)), r.code);
    }
    found_.table.state(r.index).MD5 = r.md5;
  }
  return finishScan(found_, watch_.skipped);
}

// The lower-case form of `name` as far as the ignore rule can tell: ASCII
// letters and the two characters whose lower case is ASCII are mapped, all
// other bytes are kept and can never match the ASCII names compared against.
std::string lowerForMatch(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    auto [r, len] = decodeRune(name);
    if (r == U'\u0130') {
      out.push_back('i');
    } else if (r == U'\u212A') {
      out.push_back('k');
    } else if (r >= 'A' && r <= 'Z') {
      out.push_back(static_cast<char>(r - 'A' + 'a'));
    } else {
      out.append(name.substr(0, len));
    }
    name.remove_prefix(len);
  }
  return out;
}

}  // namespace

bool ignored(std::string_view name) {
  if (name.starts_with(".") || name.starts_with("~$")) return true;
  // Most names hold no upper-case or non-ASCII letter and are their own lower case.
  std::string lower;
  std::string_view match = name;
  for (char ch : name) {
    if ((ch >= 'A' && ch <= 'Z') || static_cast<unsigned char>(ch) >= 0x80) {
      lower = lowerForMatch(name);
      match = lower;
      break;
    }
  }
  if (match == "thumbs.db" || match == "desktop.ini") return true;
  for (std::string_view suffix : {".tmp", ".crdownload", ".part", ".partial", ".download"}) {
    if (match.ends_with(suffix)) return true;
  }
  return false;
}

Expected<ScanOutput> scanFolder(const std::string& root, FileTable previous, const Time& now,
                                const ScanWatch& watch) {
  struct stat st;
  // A link at the root itself is followed (checked before the pass,
  // sync/root_check.h); the walk below never follows one.
  if (::stat(root.c_str(), &st) != 0) return {{}, osError("stat", root, errno)};
  if (!S_ISDIR(st.st_mode)) return {};
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {{}, osError("open", root, errno)};
  Walker walker(root, previous, now, watch);
  Error err = walker.walkDir(fd, 0, root);
  previous = FileTable();  // every record wanted is copied: room for sorting the new table
  if (watch.progress) watch.progress->setPhase(Phase::Hashing);
  ScanOutput out = walker.finish();
  if (err) return {{}, err};
  if (walker.cutShort()) return {{}, walker.cutShort()};
  return {std::move(out), {}};
}

std::string digestOf(const std::vector<Entry>& entries) {
  std::vector<std::string> lines;
  lines.reserve(entries.size());
  for (const Entry& e : entries) {
    lines.push_back(e.Path + "|" + std::to_string(e.Size) + "|" + e.MD5);
  }
  // Sorted without their line feeds: a path may hold any byte below '\n'.
  std::sort(lines.begin(), lines.end());
  Digest sha1("SHA1");
  sha1.begin();
  for (const std::string& l : lines) {
    sha1.update(l.data(), l.size());
    sha1.update("\n", 1);
  }
  return sha1.hex();
}

namespace {

bool newerFirst(const FoundFiles& found, size_t a, size_t b) {
  const Time& ma = found.mods[a];
  const Time& mb = found.mods[b];
  if (ma.sec != mb.sec) return ma.sec > mb.sec;
  if (ma.nsec != mb.nsec) return ma.nsec > mb.nsec;
  return found.table.path(a) < found.table.path(b);
}

}  // namespace

ScanOutput finishScan(FoundFiles& found, SkipAccount* skipped) {
  const FileTable& table = found.table;
  std::vector<size_t> order;
  order.reserve(found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    if (!table.state(i).MD5.empty()) {
      order.push_back(i);
    } else if (skipped) {
      skipped->add(SkipReason::Unreadable, table.path(i));
    }
  }
  auto cmp = [&](size_t a, size_t b) { return newerFirst(found, a, b); };
  size_t keep = std::min(order.size(), kMaxEntries);
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(),
                    cmp);

  ScanOutput out;
  out.entries.reserve(keep);
  for (size_t k = 0; k < keep; ++k) {
    const size_t i = order[k];
    const FileState& rec = table.state(i);
    const Time& mod = found.mods[i];
    out.entries.push_back(
        {std::string(table.path(i)), rec.Size, rec.MD5.hex(), formatUTCSeconds(mod), mod});
  }
  if (skipped) {
    for (const Entry& e : out.entries) {
      if (!validUTF8(e.Path)) skipped->add(SkipReason::BadName, e.Path);
    }
    // The files the list has no room for, newest first.
    const size_t named = std::min(order.size(), keep + kMaxSkipPaths);
    std::partial_sort(order.begin() + static_cast<std::ptrdiff_t>(keep),
                      order.begin() + static_cast<std::ptrdiff_t>(named), order.end(), cmp);
    for (size_t k = keep; k < order.size(); ++k) {
      skipped->add(SkipReason::OverLimit, table.path(order[k]));
    }
  }
  order = {};
  found.mods = {};
  // In walk order, which is the table's byte order but where a name sorts
  // after its folder's (as "a-b" after "a/x"): sorted once when it is not.
  found.table.keepIf([](std::string_view, const FileState& s) { return !s.MD5.empty(); });
  found.table.sortByPath();
  out.files = std::move(found.table);
  found.table = FileTable();
  return out;
}

}  // namespace kavra
