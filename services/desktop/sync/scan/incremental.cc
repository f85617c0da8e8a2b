// Repeated scans of one folder: a picture of its directories kept between
// scans, brought up to date from the change watch, and the scanner's rules
// applied to it afresh each time.
#include "sync/scan/incremental.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"
#include "platform/dir.h"
#include "platform/system.h"
#include "platform/watch.h"
#include "sync/scan/hash.h"
#include "sync/scan/judge.h"
#include "sync/store/account.h"
#include "sync/store/progress.h"

namespace kavra {
namespace {

struct Node;

// One entry of a directory: a regular file with its status, a subdirectory
// that was walked into, or an entry the walk leaves out, with the reason.
// Its name lies in the directory's Listing; a folder of millions of files
// keeps one of these per file, so it is kept small.
struct Item {
  std::unique_ptr<Node> dir;  // a subdirectory walked into; null otherwise
  int64_t size = 0;
  int64_t modSec = 0;
  ino_t ino = 0;
  uint32_t nameAt = 0;  // in Listing::names
  int32_t modNsec = 0;
  uint16_t nameLen = 0;
  bool linked = false;  // the file had more than one name
  bool skipped = false;
  bool folder = false;  // a skipped entry the walk counts as a folder ("name/")
  SkipReason reason = SkipReason::Ignored;

  Time mod() const {
    Time t;
    t.sec = modSec;
    t.nsec = modNsec;
    return t;
  }
};

// A directory's entries as last read, in plain byte order of the names,
// the order of the walk: a directory's contents come at its name's place.
// The names lie one after another in `names`, each ended by a NUL.
struct Listing {
  std::string names;
  std::vector<Item> items;

  std::string_view name(const Item& it) const { return {names.data() + it.nameAt, it.nameLen}; }
  const char* cname(const Item& it) const { return names.data() + it.nameAt; }
  uint32_t addName(std::string_view name) {
    auto at = static_cast<uint32_t>(names.size());
    names.append(name);
    names.push_back('\0');
    return at;
  }
};

// One directory as last read.
struct Node {
  Node* parent = nullptr;
  std::string rel;  // relative path, "" for the root
  int depth = 0;    // elements of rel
  dev_t dev = 0;
  ino_t ino = 0;
  int wd = -1;
  bool dirty = false;            // read it again at the next scan
  bool unsure = false;           // something in it could not be read: read it again at every scan
  bool dead = false;             // its watch is gone: never reused
  bool unlisted = false;         // it could not be listed: the walk counts it unreadable
  std::vector<int> fileWatches;  // the watches of its files that have one name
  Listing list;
};

// A directory opened on demand during the evaluation, through its parent.
struct LazyDir {
  LazyDir(const LazyDir* p, const char* n, const std::string* root, const FileId* pin = nullptr)
      : parent(p), name(n), rootPath(root), pinned(pin) {}

  const LazyDir* parent;
  const char* name;  // in the parent; null for the root
  const std::string* rootPath;
  const FileId* pinned;  // the root's directory, when held to one
  mutable bool tried = false;
  mutable Opened dir;

  int get() const {
    if (tried) return dir.fd.get();
    tried = true;
    if (!parent) {
      dir = openRoot(*rootPath, pinned);
    } else if (int p = parent->get(); p < 0) {
      dir.code = parent->dir.code;
    } else {
      dir = openChild(p, name, true);
    }
    return dir.fd.get();
  }
  int code() const { return dir.code; }
};

// Whether two scans read for the same user.
bool sameReader(const ScanOptions& a, const ScanOptions& b) {
  if (!a.reader || !b.reader) return !a.reader && !b.reader;
  return a.reader->uid == b.reader->uid && a.reader->groups == b.reader->groups;
}

// Whether any folder's scanner of this process has told of the limit of watches.
std::atomic<bool> limitToldByAny{false};

// Files watched one by one, per folder: each watch holds a little of the
// system's memory and counts against the user's limit of watches.
constexpr size_t kMaxFileWatches = 8192;

enum class Status {
  Ok,
  Full,       // walk the whole folder again
  Limit,      // no watches left
  Untrusted,  // changes there cannot be trusted
  Transient,  // a failure of the moment: the full scanner takes over
};

}  // namespace

struct FolderScanner::Impl {
  Options opts;
  std::unique_ptr<DirWatch> watch;
  std::unique_ptr<Node> root;
  std::string rootPath;
  std::unordered_map<int, Node*> byWatch;
  // The watches of single files, each with the directory it lies in.
  std::unordered_map<int, Node*> byFileWatch;
  bool fileWatchesOff = false;  // given up for directories' watches until the next picture
  std::chrono::steady_clock::time_point lastFull{};
  std::chrono::steady_clock::time_point coldUntil{};
  bool limitTold = false;
  bool rootUnlisted = false;  // the root could not be listed to its end
  bool building = false;      // a full walk is under way
  int reread = 0;             // directories read again by this scan

  // What the last evaluation found, for telling whether the next one can
  // only repeat it.
  std::vector<Entry> lastEntries;
  SkipAccount lastSkipped;    // what it left out
  bool lastComplete = false;  // every file it took could be hashed
  bool haveTaken = false, haveLeft = false;
  Time newestTaken, oldestLeft;  // newest file taken, oldest left out as too recent
  bool haveFuture = false;
  Time earliestFuture;  // earliest of the files taken while dated in the future
  bool namesValid = true;
  Mode mode = Mode::Cold;
  // The rules of the scan under way; the picture was judged with `judged`.
  Judge judge{Time(), ScanOptions()};
  ScanOptions judged;

  std::unique_ptr<DirWatch> makeWatch() { return opts.newWatch ? opts.newWatch() : newDirWatch(); }

  // Forgets the picture and every watch.
  void drop() {
    root.reset();
    byWatch.clear();
    byFileWatch.clear();
    fileWatchesOff = false;
    watch.reset();
    lastComplete = false;
  }

  Expected<ScanOutput> cold(const std::string& path, FileTable previous, const Time& now,
                            const ScanWatch& sw, const ScanOptions& options) {
    mode = Mode::Cold;
    lastComplete = false;
    auto out = scanFolder(path, std::move(previous), now, sw, options);
    namesValid = true;
    for (const auto& [rel, rec] : out.value.files) {
      if (!validUTF8(rel)) {
        namesValid = false;
        break;
      }
    }
    return out;
  }

  void unwatch(Node& n) {
    if (n.wd >= 0) {
      auto it = byWatch.find(n.wd);
      if (it != byWatch.end() && it->second == &n) {
        watch->remove(n.wd);
        byWatch.erase(it);
      }
      n.wd = -1;
    }
    keepFileWatches(n, {});
    for (Item& it : n.list.items) {
      if (it.dir) unwatch(*it.dir);
    }
  }

  // Makes `now` the watches of n's files, removing those of n it no longer holds.
  void keepFileWatches(Node& n, std::vector<int> now) {
    std::sort(now.begin(), now.end());
    for (int wd : n.fileWatches) {
      if (std::binary_search(now.begin(), now.end(), wd)) continue;
      auto it = byFileWatch.find(wd);
      if (it != byFileWatch.end() && it->second == &n) {
        watch->remove(wd);
        byFileWatch.erase(it);
      }
    }
    n.fileWatches = std::move(now);
  }

  // Watches a file of `n` that has a single name, so that a name given to it
  // outside the folder (through which it may then be written unseen) marks
  // `n` to be read again. Beyond the budget, such a name is seen at the
  // next full walk only.
  void watchFile(Node& n, std::string_view name, std::vector<int>& out) {
    if (fileWatchesOff || byFileWatch.size() >= kMaxFileWatches) return;
    int error = 0;
    std::string path = fullPath(n);
    path.push_back('/');
    path.append(name);
    const int wd = watch->addFile(path, error);
    if (wd < 0) return;
    byFileWatch[wd] = &n;
    out.push_back(wd);
  }

  void unwatchAll(Listing* old) {
    if (!old) return;
    for (Item& it : old->items) {
      if (it.dir) unwatch(*it.dir);  // those kept were moved out
    }
  }

  std::string fullPath(const Node& n) const {
    return n.rel.empty() ? rootPath : rootPath + "/" + n.rel;
  }

  void startWatching(Node& n, Status& st) {
    int error = 0;
    int wd = watch->add(fullPath(n), error);
    if (wd < 0 && error == ENOSPC && !byFileWatch.empty()) {
      // Directories come first: the files' watches make room for them.
      for (const auto& [fwd, dir] : byFileWatch) watch->remove(fwd);
      byFileWatch.clear();
      fileWatchesOff = true;
      wd = watch->add(fullPath(n), error);
    }
    if (wd < 0) {
      if (error == ENOSPC) st = Status::Limit;
      n.unsure = true;  // read again each time until it can be watched
      return;
    }
    auto [it, fresh] = byWatch.try_emplace(wd, &n);
    if (!fresh && it->second != &n) {
      // The same directory reached twice (a bind mount): the watch tells
      // only one of them, the other is read every time.
      it->second->wd = -1;
      it->second->unsure = true;
      it->second = &n;
    }
    n.wd = wd;
  }

  // Reads the open directory `dir` into `n`, reusing what `old` knew of
  // subdirectories that are still the same directory. Each entry is judged
  // as the scanner's walk judges it; what it leaves out stays in the
  // picture with the reason (our own folder leaves nothing).
  Status fill(Node& n, const Fd& dir, Listing* old) {
    n.unlisted = false;
    Listing list;
    std::vector<DirName> names;
    if (ListError le = listDir(dir.get(), list.names, names)) {
      // A directory that cannot be listed to its end gives nothing.
      unwatchAll(old);
      n.list = Listing();
      if (transient(le.code)) return Status::Transient;
      n.unsure = true;
      n.unlisted = true;
      if (&n == root.get()) rootUnlisted = true;
      return Status::Ok;
    }
    std::unordered_map<std::string_view, Item*> before;
    if (old) {
      before.reserve(old->items.size());
      for (Item& it : old->items) before.emplace(old->name(it), &it);
    }
    Status st = Status::Ok;
    std::vector<int> fileWatches;
    for (const DirName& dn : names) {
      if (st != Status::Ok) break;
      Item item;
      item.nameAt = dn.at;
      item.nameLen = dn.len;
      st = judgeEntry(n, dir.get(), list, std::move(item), dn.type, before, fileWatches);
    }
    keepFileWatches(n, std::move(fileWatches));
    // Kept until the directory changes: without the room the growth left.
    list.items.shrink_to_fit();
    list.names.shrink_to_fit();
    unwatchAll(old);
    n.list = std::move(list);
    return st;
  }

  using Before = std::unordered_map<std::string_view, Item*>;

  // Judges one listed name of `n` (open as `dirfd`) and appends what the
  // picture keeps of it to `list`, in the listing's order.
  Status judgeEntry(Node& n, int dirfd, Listing& list, Item item, unsigned char type,
                    const Before& before, std::vector<int>& fileWatches) {
    const std::string_view name = list.name(item);
    const char* cname = list.cname(item);
    const int depth = n.depth + 1;
    auto leave = [&](SkipReason why, bool folder) {
      item.skipped = true;
      item.reason = why;
      item.folder = folder;
      list.items.push_back(std::move(item));
      return Status::Ok;
    };
    // A status that could not be read: left out and tried again at the
    // next scan, or, when only the moment is to blame, the end of this one.
    auto unreadable = [&](int code, bool folder) {
      n.unsure = true;
      leave(SkipReason::Unreadable, folder);
      return transient(code) ? Status::Transient : Status::Ok;
    };
    Verdict v = judge.byName(name, type, depth);
    struct stat cst;
    bool haveStat = false;
    if (v.act == Verdict::Act::Status) {
      if (::fstatat(dirfd, cname, &cst, AT_SYMLINK_NOFOLLOW) != 0) return unreadable(errno, false);
      haveStat = true;
      v = judge.byStatus(cst, depth);
    }
    if (v.act == Verdict::Act::Walk) {
      Opened sub = openChild(dirfd, cname, true);
      FileId id;
      if (sub.fd && !idOf(sub.fd.get(), id)) sub = {Fd(), errno};
      if (!sub.fd) return unreadable(sub.code, true);
      if (judge.ours(id)) return Status::Ok;
      return enterDir(n, list, std::move(item), std::move(sub.fd), id, before);
    }
    if (v.act == Verdict::Act::File && !haveStat) {
      if (::fstatat(dirfd, cname, &cst, AT_SYMLINK_NOFOLLOW) != 0) return unreadable(errno, false);
      v = judge.fileStatus(cst);
    }
    if (v.act != Verdict::Act::File) return leave(v.reason, v.folder);
    Status st = Status::Ok;
    // A change made through another link to the file is reported only
    // in that link's directory: every directory holding such a file is
    // read at every scan. One met outside a full walk may have another
    // link in a directory taken as it was: walk everything.
    if (cst.st_nlink > 1) {
      n.unsure = true;
      item.linked = true;
      auto prev = before.find(name);
      if (!building &&
          (prev == before.end() || !prev->second->linked || prev->second->ino != cst.st_ino)) {
        st = Status::Full;
      }
    } else {
      watchFile(n, name, fileWatches);
    }
    item.ino = cst.st_ino;
    item.size = static_cast<int64_t>(cst.st_size);
    const Time mod = modTime(cst);
    item.modSec = mod.sec;
    item.modNsec = mod.nsec;
    list.items.push_back(std::move(item));
    return st;
  }

  // A subdirectory of `n`, open as `sub`: the one the picture had under its
  // name when it is still the same directory, else walked afresh.
  Status enterDir(Node& n, Listing& list, Item item, Fd sub, const FileId& id,
                  const Before& before) {
    const std::string_view name = list.name(item);
    Status st = Status::Ok;
    auto prev = before.find(name);
    if (prev != before.end() && prev->second->dir && !prev->second->dir->dead &&
        prev->second->dir->dev == id.dev && prev->second->dir->ino == id.ino) {
      item.dir = std::move(prev->second->dir);
    } else {
      item.dir = std::make_unique<Node>();
      Node& c = *item.dir;
      c.parent = &n;
      c.rel = n.rel.empty() ? std::string(name) : n.rel + "/" + std::string(name);
      c.depth = n.depth + 1;
      c.dev = id.dev;
      c.ino = id.ino;
      st = walk(c, std::move(sub), root ? root->dev : id.dev);
    }
    list.items.push_back(std::move(item));
    return st;
  }

  // Walks a directory met for the first time: watched before it is listed,
  // so that nothing changed after the listing goes unreported.
  Status walk(Node& n, Fd dir, dev_t rootDev) {
    if (n.dev != rootDev && !watch->trusted(dir.get())) return Status::Untrusted;
    Status st = Status::Ok;
    startWatching(n, st);
    if (st != Status::Ok) return st;
    return fill(n, dir, nullptr);
  }

  // Opens a directory of the picture again by its relative path, refusing
  // links on the way.
  Opened openRel(const Node& n) const {
    Opened top = openRoot(rootPath, judged.pinnedRoot());
    if (n.rel.empty() || !top.fd) return top;
    return openBeneath(top.fd.get(), n.rel, true);
  }

  // Reads again every directory that changed, parents before children.
  Status refresh(Node& n) {
    if (n.dirty || n.unsure) {
      n.dirty = false;
      n.unsure = false;
      ++reread;
      Opened dir = openRel(n);
      if (!dir.fd && transient(dir.code)) return Status::Transient;
      FileId id;
      if (!dir.fd || !idOf(dir.fd.get(), id) || id.dev != n.dev || id.ino != n.ino) {
        return Status::Full;  // replaced behind our back: start again
      }
      Status ws = Status::Ok;
      if (n.wd < 0) startWatching(n, ws);
      if (ws != Status::Ok) return ws;
      Listing old = std::move(n.list);
      if (Status s = fill(n, dir.fd, &old); s != Status::Ok) return s;
      if (rootUnlisted) return Status::Full;
    }
    for (Item& it : n.list.items) {
      if (!it.dir) continue;
      if (Status s = refresh(*it.dir); s != Status::Ok) return s;
    }
    return Status::Ok;
  }

  // Marks what the watch reported. False when the whole folder must be
  // walked again.
  bool apply(const WatchEvents& ev) {
    if (ev.everything) return false;
    for (int id : ev.changed) {
      auto it = byWatch.find(id);
      if (it != byWatch.end()) it->second->dirty = true;
      auto file = byFileWatch.find(id);
      if (file != byFileWatch.end()) file->second->dirty = true;
    }
    for (int id : ev.lost) {
      if (auto file = byFileWatch.find(id); file != byFileWatch.end()) {
        file->second->dirty = true;  // the file went: its directory says so too
        byFileWatch.erase(file);
        continue;
      }
      auto it = byWatch.find(id);
      if (it == byWatch.end()) continue;
      Node* n = it->second;
      if (n == root.get()) return false;  // the folder itself moved or went away
      byWatch.erase(it);
      n->wd = -1;
      n->dead = true;
      n->dirty = true;
      n->parent->dirty = true;
    }
    return true;
  }

  // A new picture of the whole folder. `dir` is the open root.
  Status build(Fd dir, const struct stat& st) {
    drop();
    watch = makeWatch();
    if (!watch || !watch->trusted(dir.get())) return Status::Untrusted;
    watch->forFolder(rootPath);
    root = std::make_unique<Node>();
    root->dev = st.st_dev;
    root->ino = st.st_ino;
    building = true;
    Status s = walk(*root, std::move(dir), st.st_dev);
    building = false;
    return s;
  }

  // One evaluation of the picture: the scanner's walk over it. Records are
  // copied out of `previous`, which stays as it was given, so an evaluation
  // handed to the full scanner leaves nothing to give back.
  struct Eval {
    RecordCursor records;
    Progress* progress;
    SkipAccount skipped;
    FoundFiles found;
    FileHasher hasher;
    int64_t plannedFiles = 0, plannedBytes = 0;

    Eval(const FileTable& prev, Progress* p) : records(prev), progress(p), hasher(p) {}
  };

  // Walks the picture of `n` as the scanner walks the folder. False when
  // a file could not be opened only for the moment.
  bool evalDir(const Node& n, const LazyDir& dir, std::string& prefix, Eval& ev) {
    for (const Item& it : n.list.items) {
      const size_t mark = prefix.size();
      prefix.append(n.list.name(it));
      bool ok = true;
      if (it.skipped) {
        if (it.folder) prefix.push_back('/');
        ev.skipped.add(it.reason, prefix);
      } else if (it.dir) {
        prefix.push_back('/');
        LazyDir sub{&dir, n.list.cname(it), nullptr};
        ok = evalDir(*it.dir, sub, prefix, ev);
        if (ok && it.dir->unlisted) ev.skipped.add(SkipReason::Unreadable, prefix);
      } else {
        ok = evalFile(it, n.list.cname(it), dir, prefix, ev);
      }
      if (!ok) return false;
      prefix.resize(mark);
    }
    return true;
  }

  // One regular file of the picture, whose relative path is `prefix`.
  bool evalFile(const Item& it, const char* name, const LazyDir& dir, const std::string& prefix,
                Eval& ev) {
    const Time mod = it.mod();
    const FileState* previous = ev.records.find(prefix, {});
    const FileAct act = judge.byFile(mod, it.size, previous);
    if (act == FileAct::TooNew || act == FileAct::TooNewKept) {
      if (!haveLeft || timeSub(mod, oldestLeft).count() < 0) oldestLeft = mod;
      haveLeft = true;
      ev.skipped.add(SkipReason::TooNew, prefix);
      if (act == FileAct::TooNew) return true;
      // Recorded now and listed at the next scan, which therefore differs.
      lastComplete = false;
    } else if (timeSub(mod, judge.now()).count() > 0) {
      // Taken while dated in the future: held back once its time comes.
      if (!haveFuture || timeSub(mod, earliestFuture).count() < 0) earliestFuture = mod;
      haveFuture = true;
    } else {
      if (!haveTaken || timeSub(mod, newestTaken).count() > 0) newestTaken = mod;
      haveTaken = true;
    }
    FileState s = previous ? *previous : FileState{};
    if (act != FileAct::Reuse) {
      s = {it.size, mod.unixNanos(), {}};
      ev.hasher.makeRoom();
      const int d = dir.get();
      Opened file = d < 0 ? Opened{Fd(), dir.code()} : openChild(d, name, false);
      // The root replaced since the check: the full scanner tells it.
      if (!file.fd && (transient(file.code) || file.code == kRootReplaced)) return false;
      if (file.fd && judge.checksOpened()) {
        struct stat fst;
        if (::fstat(file.fd.get(), &fst) != 0 || !judge.mayOpen(fst)) file = {Fd(), EACCES};
      }
      if (!file.fd) {
        if (act != FileAct::TooNewKept) ev.skipped.add(SkipReason::Unreadable, prefix);
        lastComplete = false;
        return true;  // the record goes, as the walk drops it
      }
      if (ev.progress) ev.progress->addHashPlanned(it.size);
      ++ev.plannedFiles;
      ev.plannedBytes += it.size;
      ev.hasher.add(ev.found.size(), file.fd.release(), it.size);
    }
    ev.found.add(prefix, {}, s, mod, act == FileAct::TooNewKept);
    return true;
  }

  // The scanner's result from the picture, as its walk would give it; the
  // account of what it leaves out goes to lastSkipped. Nothing when a
  // failure of the moment was met: `previous` is then as it was, and the
  // hashing told to `progress` taken back; otherwise `previous` is let go.
  std::optional<ScanOutput> evaluate(FileTable& previous, Progress* progress) {
    lastComplete = true;
    haveTaken = haveLeft = haveFuture = false;
    Eval ev(previous, progress);
    ev.found.reserve(previous);
    bool whole;
    {
      LazyDir top{nullptr, nullptr, &rootPath, judged.pinnedRoot()};
      std::string prefix;
      whole = evalDir(*root, top, prefix, ev);
    }
    if (whole && progress) progress->setPhase(Phase::Hashing);
    int64_t hashedFiles = 0, hashedBytes = 0;
    for (FileHasher::Result& r : ev.hasher.finish()) {
      FileState& s = ev.found.table.state(r.index);
      ++hashedFiles;
      hashedBytes += s.Size;
      if (r.md5.empty() && transient(r.code)) whole = false;
      s.MD5 = r.md5;
    }
    if (!whole) {
      if (progress)
        progress->takeBackHashing(ev.plannedFiles, ev.plannedBytes, hashedFiles, hashedBytes);
      return std::nullopt;
    }
    for (size_t i = 0; i < ev.found.size(); ++i) {
      if (ev.found.table.state(i).MD5.empty()) lastComplete = false;
    }
    previous = FileTable();  // room for sorting the new table
    ScanOutput out = finishScan(ev.found, &ev.skipped);
    namesValid = true;
    for (const auto& [rel, rec] : out.files) {
      if (!validUTF8(rel)) {
        namesValid = false;
        break;
      }
    }
    lastEntries = out.entries;
    lastSkipped = std::move(ev.skipped);
    return out;
  }

  // Whether the result of the last evaluation still holds at `now` for
  // the same picture and records: no file crosses the settle time.
  bool stillHolds(const Time& now) const {
    if (!lastComplete) return false;
    if (haveTaken && timeSub(now, newestTaken) < kSettle) return false;
    if (haveLeft && timeSub(now, oldestLeft) >= kSettle) return false;
    if (haveFuture && timeSub(earliestFuture, now).count() <= 0) return false;
    return true;
  }

  Expected<ScanOutput> scan(const std::string& path, FileTable previous, const Time& now,
                            bool previousIsLast, const ScanWatch& sw, const ScanOptions& options) {
    const auto clock = std::chrono::steady_clock::now();
    judge = Judge(now, options);
    struct stat st, lst;
    // A link at the root itself is followed (sync/root_check.h), none below it.
    if (::stat(path.c_str(), &st) != 0 || ::stat(path.c_str(), &lst) != 0 ||
        !S_ISDIR(lst.st_mode)) {
      drop();
      return cold(path, std::move(previous), now, sw, options);
    }
    if (path != rootPath || options.ownKnown != judged.ownKnown || !(options.own == judged.own) ||
        !sameReader(options, judged)) {
      drop();
      rootPath = path;
    }
    judged = options;  // the root's pin is this scan's
    if (!root && clock < coldUntil) return cold(path, std::move(previous), now, sw, options);

    reread = 0;
    rootUnlisted = false;
    bool full = !root || !watch || lst.st_dev != root->dev || lst.st_ino != root->ino ||
                (options.rootKnown && !(options.root == FileId{root->dev, root->ino})) ||
                clock - lastFull >= opts.fullEvery;
    Status st2 = Status::Ok;
    if (!full) full = !apply(watch->take());
    if (!full) {
      st2 = refresh(*root);
      if (st2 == Status::Full) full = true;
    }
    if (full) {
      Opened top = openRoot(path, options.pinnedRoot());
      if (!top.fd) {
        drop();
        return cold(path, std::move(previous), now, sw, options);
      }
      st2 = build(std::move(top.fd), lst);
      lastFull = clock;
      if (st2 == Status::Ok && rootUnlisted) {
        // The root itself could not be listed: the scanner's error.
        drop();
        return cold(path, std::move(previous), now, sw, options);
      }
    }
    if (st2 == Status::Transient) {
      drop();
      return cold(path, std::move(previous), now, sw, options);
    }
    // Said once by the process, whichever folder meets the limit first: with
    // hundreds of folders, many meet it at once.
    if (st2 == Status::Limit && !limitTold) {
      limitTold = true;
      if (opts.log && !limitToldByAny.exchange(true)) {
        opts.log(
            "sistemin değişiklik izleme sınırına ulaşıldı (fs.inotify.max_user_watches); "
            "izlenemeyen klasörler bir süre her turda baştan taranacak");
      }
    }
    if (st2 != Status::Ok) {
      drop();
      coldUntil = clock + opts.fullEvery;
      return cold(path, std::move(previous), now, sw, options);
    }
    if (!full && reread == 0 && previousIsLast && stillHolds(now)) {
      mode = Mode::Unchanged;
      if (sw.progress) sw.progress->setPhase(Phase::Hashing);
      if (sw.skipped) sw.skipped->merge(lastSkipped);
      ScanOutput out;
      out.files = std::move(previous);
      out.entries = lastEntries;
      return {std::move(out), {}};
    }
    std::optional<ScanOutput> out = evaluate(previous, sw.progress);
    if (!out) {
      drop();
      return cold(path, std::move(previous), now, sw, options);
    }
    mode = full ? Mode::Full : Mode::Partial;
    if (sw.skipped) sw.skipped->merge(lastSkipped);
    return {std::move(*out), {}};
  }
};

FolderScanner::FolderScanner() : FolderScanner(Options{}) {}
FolderScanner::FolderScanner(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->opts = std::move(options);
}
FolderScanner::~FolderScanner() = default;

Expected<ScanOutput> FolderScanner::scan(const std::string& root, FileTable previous,
                                         const Time& now, bool previousIsLast,
                                         const ScanWatch& watch) {
  return impl_->scan(root, std::move(previous), now, previousIsLast, watch, ScanOptions{});
}

Expected<ScanOutput> FolderScanner::scan(const std::string& root, FileTable previous,
                                         const Time& now, bool previousIsLast,
                                         const ScanWatch& watch, const ScanOptions& options) {
  return impl_->scan(root, std::move(previous), now, previousIsLast, watch, options);
}

FolderScanner::Mode FolderScanner::lastMode() const { return impl_->mode; }
bool FolderScanner::namesValid() const { return impl_->namesValid; }

}  // namespace kavra
