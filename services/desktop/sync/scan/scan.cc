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

#include <algorithm>
#include <cerrno>

#include "base/utf8.h"
#include "platform/dir.h"
#include "platform/system.h"
#include "sync/scan/hash.h"
#include "sync/store/account.h"
#include "sync/store/progress.h"

namespace kavra {
namespace {

// The names of every directory open on the walk share one buffer, their
// lists one vector, each directory using the stretch after its parent's;
// a directory's names are all gathered before any is visited, so that the
// visit follows their byte order.
struct Listing {
  std::string names;
  std::vector<DirName> children;
};

class Walker {
 public:
  Walker(const std::string& root, const FileTable& previous, const Time& now,
         const ScanWatch& watch, const ScanOptions& options)
      : root_(root),
        judge_(now, options),
        records_(previous),
        watch_(watch),
        pool_(watch.progress) {
    found_.reserve(previous);
  }

  // Walks the open directory `dir`, whose relative path has `depth`
  // elements and is prefix_ without its final "/". Returns the listing error.
  Error walkDir(const Fd& dir, int depth, const std::string& shownPath);
  ScanOutput finish();
  // The first transient failure met, which makes the whole scan fail.
  const Error& cutShort() const { return cutShort_; }

 private:
  // Notes a transient failure of `op` on prefix_ + `name`; the walk then stops.
  void fail(std::string_view op, std::string_view name, int code);

  void visit(int dirfd, const char* name, std::string_view view, unsigned char type, int depth);
  void walkInto(int dirfd, const char* name, std::string_view view, int depth);
  void takeFile(int dirfd, const char* name, std::string_view view, const struct stat& st);
  // Counts prefix_ + name (+ "/" for a folder) in the account, if one is kept.
  void skip(SkipReason why, std::string_view name, bool folder = false);
  // A status that could not be read (or a file that could not be opened).
  void unreadable(std::string_view op, std::string_view name, int code, bool folder = false);

  const std::string& root_;
  Error cutShort_;
  const Judge judge_;
  RecordCursor records_;  // the previous records the new ones start from
  const ScanWatch watch_;
  std::string prefix_;  // relative path of the directory being walked, plus "/"
  FoundFiles found_;
  Listing listing_;
  FileHasher pool_;
};

Error Walker::walkDir(const Fd& dir, int depth, const std::string& shownPath) {
  const size_t first = listing_.children.size(), namesMark = listing_.names.size();
  if (ListError le = listDir(dir.get(), listing_.names, listing_.children)) {
    return osError(le.op, shownPath, le.code);
  }
  const size_t end = listing_.children.size();
  // Indexes, not references: a subdirectory's listing may move the buffers.
  for (size_t i = first; i < end && !cutShort_; ++i) {
    const DirName c = listing_.children[i];
    const char* name = listing_.names.data() + c.at;
    visit(dir.get(), name, {name, c.len}, c.type, depth + 1);
  }
  listing_.children.resize(first);
  listing_.names.resize(namesMark);
  return {};
}

void Walker::fail(std::string_view op, std::string_view name, int code) {
  if (cutShort_) return;
  std::string path = root_;
  path.append("/").append(prefix_).append(name);
  cutShort_ = scanCutShort(op, path, code);
}

void Walker::unreadable(std::string_view op, std::string_view name, int code, bool folder) {
  if (transient(code)) fail(op, name, code);
  skip(SkipReason::Unreadable, name, folder);
}

// `depth` is the number of elements of the child's relative path.
void Walker::visit(int dirfd, const char* name, std::string_view view, unsigned char type,
                   int depth) {
  Verdict v = judge_.byName(view, type, depth);
  struct stat st;
  bool haveStat = false;
  if (v.act == Verdict::Act::Status) {
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return unreadable("lstat", view, errno);
    }
    haveStat = true;
    v = judge_.byStatus(st, depth);
  }
  switch (v.act) {
    case Verdict::Act::Leave:
      return skip(v.reason, view, v.folder);
    case Verdict::Act::Walk:
      return walkInto(dirfd, name, view, depth);
    case Verdict::Act::File:
      if (!haveStat) {
        if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          return unreadable("lstat", view, errno);
        }
        v = judge_.fileStatus(st);
        if (v.act == Verdict::Act::Leave) return skip(v.reason, view, v.folder);
      }
      return takeFile(dirfd, name, view, st);
    default:
      return;
  }
}

void Walker::walkInto(int dirfd, const char* name, std::string_view view, int depth) {
  Opened sub = openChild(dirfd, name, true);
  if (!sub.fd) return unreadable("open", view, sub.code, true);
  if (judge_.watchesOwn()) {
    FileId id;
    if (!idOf(sub.fd.get(), id)) return unreadable("fstat", view, errno, true);
    if (judge_.ours(id)) return;
  }
  size_t mark = prefix_.size();
  prefix_.append(view).push_back('/');
  // An unreadable subdirectory is left out, one that could not be read
  // just now fails the scan.
  Error err = walkDir(sub.fd, depth, prefix_);
  const OsError* os = errorAs<OsError>(err);
  if (os && transient(os->code) && !cutShort_)
    cutShort_ = scanCutShort(os->op, root_ + "/" + prefix_, os->code);
  prefix_.resize(mark);
  if (err) skip(SkipReason::Unreadable, view, true);
}

void Walker::takeFile(int dirfd, const char* name, std::string_view view, const struct stat& st) {
  const Time mod = modTime(st);
  const int64_t size = static_cast<int64_t>(st.st_size);
  const FileState* previous = records_.find(prefix_, view);
  const FileAct act = judge_.byFile(mod, size, previous);
  if (act == FileAct::TooNew || act == FileAct::TooNewKept) skip(SkipReason::TooNew, view);
  if (act == FileAct::TooNew) return;
  FileState rec = previous ? *previous : FileState{};
  if (act != FileAct::Reuse) {
    rec = {size, mod.unixNanos(), {}};
    pool_.makeRoom();
    Opened file = openChild(dirfd, name, false);
    // What was opened may not be what was listed: judged again.
    if (file.fd && judge_.checksOpened()) {
      struct stat fst;
      if (::fstat(file.fd.get(), &fst) != 0 || !judge_.mayOpen(fst)) file = {Fd(), EACCES};
    }
    if (!file.fd) {
      if (transient(file.code)) fail("open", view, file.code);
      if (act != FileAct::TooNewKept) skip(SkipReason::Unreadable, view);
      return;
    }
    if (watch_.progress) watch_.progress->addHashPlanned(size);
    pool_.add(found_.size(), file.fd.release(), size);
  }
  found_.add(prefix_, view, rec, mod, act == FileAct::TooNewKept);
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

// The directories alone, judged as the Walker judges them.
class DirectoryWalker {
 public:
  DirectoryWalker(const ScanOptions& options, const std::function<void(std::string_view)>& seen)
      : judge_(Time(), options), seen_(seen) {}

  // `dir` has `depth` elements and is prefix_ without its final "/".
  void walk(const Fd& dir, int depth) {
    seen_(std::string_view(prefix_).substr(0, prefix_.empty() ? 0 : prefix_.size() - 1));
    Listing listing;
    if (listDir(dir.get(), listing.names, listing.children)) return;
    for (const DirName& c : listing.children) {
      const char* name = listing.names.data() + c.at;
      const std::string_view view(name, c.len);
      Verdict v = judge_.byName(view, c.type, depth + 1);
      if (v.act == Verdict::Act::Status) {
        struct stat st;
        if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        v = judge_.byStatus(st, depth + 1);
      }
      if (v.act != Verdict::Act::Walk) continue;
      Opened sub = openChild(dir.get(), name, true);
      if (!sub.fd) continue;
      if (judge_.watchesOwn()) {
        FileId id;
        if (!idOf(sub.fd.get(), id) || judge_.ours(id)) continue;
      }
      const size_t mark = prefix_.size();
      prefix_.append(view).push_back('/');
      walk(sub.fd, depth + 1);
      prefix_.resize(mark);
    }
  }

 private:
  const Judge judge_;
  const std::function<void(std::string_view)>& seen_;
  std::string prefix_;
};

}  // namespace

Error walkedDirectories(const std::string& root, const ScanOptions& options,
                        const std::function<void(std::string_view rel)>& seen) {
  Opened top = openRoot(root, options.pinnedRoot());
  if (!top.fd) return osError("open", root, top.code);
  DirectoryWalker(options, seen).walk(top.fd, 0);
  return {};
}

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
  return scanFolder(root, std::move(previous), now, watch, ScanOptions{});
}

Expected<ScanOutput> scanFolder(const std::string& root, FileTable previous, const Time& now,
                                const ScanWatch& watch, const ScanOptions& options) {
  struct stat st;
  // A link at the root itself is followed (checked before the pass,
  // sync/root_check.h); the walk below never follows one.
  if (::stat(root.c_str(), &st) != 0) return {{}, osError("stat", root, errno)};
  if (!S_ISDIR(st.st_mode)) return {};
  Opened top = openRoot(root, options.pinnedRoot());
  if (!top.fd) return {{}, osError("open", root, top.code)};
  Walker walker(root, previous, now, watch, options);
  Error err = walker.walkDir(top.fd, 0, root);
  top.fd.reset();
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
  auto held = found.held.begin();
  for (size_t i = 0; i < found.size(); ++i) {
    if (held != found.held.end() && *held == i) {
      ++held;  // recorded for the next pass, counted as too new already
    } else if (!table.state(i).MD5.empty()) {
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
  found.held = {};
  // In walk order, which is the table's byte order but where a name sorts
  // after its folder's (as "a-b" after "a/x"): sorted once when it is not.
  found.table.keepIf([](std::string_view, const FileState& s) { return !s.MD5.empty(); });
  found.table.sortByPath();
  out.files = std::move(found.table);
  found.table = FileTable();
  return out;
}

}  // namespace kavra
