// Repeated scans of one folder: a picture of its directories kept between
// scans, brought up to date from the change watch, and the scanner's rules
// applied to it afresh each time.
#include "sync/scan/incremental.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"
#include "platform/system.h"
#include "platform/watch.h"
#include "sync/scan/hash.h"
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
  bool dirty = false;     // read it again at the next scan
  bool unsure = false;    // something in it could not be read: read it again at every scan
  bool dead = false;      // its watch is gone: never reused
  bool unlisted = false;  // it could not be listed: the walk counts it unreadable
  Listing list;
};

unsigned char typeOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISREG(st.st_mode)) return DT_REG;
  return DT_UNKNOWN;
}

// A directory opened on demand during the evaluation, through its parent.
struct LazyDir {
  const LazyDir* parent = nullptr;
  const char* name = nullptr;  // in the parent; null for the root
  const std::string* rootPath = nullptr;
  mutable int fd = -2;   // -2 not tried yet, -1 failed
  mutable int code = 0;  // why it failed

  int get() const {
    if (fd != -2) return fd;
    if (!parent) {
      fd = ::open(rootPath->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      code = fd < 0 ? errno : 0;
    } else if (int p = parent->get(); p < 0) {
      code = parent->code;
    } else {
      fd = ::openat(p, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      code = fd < 0 ? errno : 0;
    }
    if (fd < 0) fd = -1;
    return fd;
  }
  ~LazyDir() {
    if (fd >= 0) ::close(fd);
  }
};

enum class Status {
  ok,
  full,       // walk the whole folder again
  limit,      // no watches left
  untrusted,  // changes there cannot be trusted
  transient,  // a failure of the moment: the full scanner takes over
};

}  // namespace

struct FolderScanner::Impl {
  Options opts;
  std::unique_ptr<DirWatch> watch;
  std::unique_ptr<Node> root;
  std::string rootPath;
  std::unordered_map<int, Node*> byWatch;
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
  bool namesValid = true;
  Mode mode = Mode::cold;

  std::unique_ptr<DirWatch> makeWatch() { return opts.newWatch ? opts.newWatch() : newDirWatch(); }

  // Forgets the picture and every watch.
  void drop() {
    root.reset();
    byWatch.clear();
    watch.reset();
    lastComplete = false;
  }

  Expected<ScanOutput> cold(const std::string& path, FileTable previous, const Time& now,
                            const ScanWatch& sw) {
    mode = Mode::cold;
    lastComplete = false;
    auto out = scanFolder(path, std::move(previous), now, sw);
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
    for (Item& it : n.list.items) {
      if (it.dir) unwatch(*it.dir);
    }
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
    if (wd < 0) {
      if (error == ENOSPC) st = Status::limit;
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

  // Reads the open directory `fd` (owned) into `n`, reusing what `old`
  // knew of subdirectories that are still the same directory. Each entry
  // is judged as the scanner's walk judges it; what it leaves out stays in
  // the picture with the reason.
  Status fill(Node& n, int fd, Listing* old) {
    n.unlisted = false;
    DIR* d = ::fdopendir(fd);
    if (!d) {
      const int code = errno;
      ::close(fd);
      unwatchAll(old);
      n.list = Listing();
      if (transient(code)) return Status::transient;
      n.unsure = true;
      n.unlisted = true;
      if (&n == root.get()) rootUnlisted = true;
      return Status::ok;
    }
    std::unordered_map<std::string_view, Item*> before;
    if (old) {
      before.reserve(old->items.size());
      for (Item& it : old->items) before.emplace(old->name(it), &it);
    }
    Listing list;
    std::vector<Item>& items = list.items;
    Status st = Status::ok;
    bool listed = true;
    // Each name (its place in list.names and its length) with its type, as
    // the listing gives them.
    struct Listed {
      uint32_t at;
      uint16_t len;
      unsigned char type;
    };
    std::vector<Listed> names;
    for (;;) {
      errno = 0;
      struct dirent* e = ::readdir(d);
      if (!e) {
        if (errno != 0) {
          if (transient(errno)) st = Status::transient;
          listed = false;
        }
        break;
      }
      std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      names.push_back({list.addName(name), static_cast<uint16_t>(name.size()), e->d_type});
    }
    const int dirfd = ::dirfd(d);
    if (!listed) {
      // A directory that cannot be listed to its end gives nothing.
      n.unsure = true;
      n.unlisted = true;
      names.clear();
      list.names.clear();
      if (&n == root.get()) rootUnlisted = true;
    }
    Item item;
    auto name = [&] { return list.name(item); };
    auto cname = [&] { return list.cname(item); };
    auto leave = [&](SkipReason why, bool folder = false) {
      item.skipped = true;
      item.reason = why;
      item.folder = folder;
      items.push_back(std::move(item));
    };
    // A status that could not be read: left out and tried again at the
    // next scan, or, when only the moment is to blame, the end of this one.
    auto unreadable = [&](bool folder) {
      if (transient(errno)) st = Status::transient;
      n.unsure = true;
      leave(SkipReason::Unreadable, folder);
    };
    for (auto [at, len, type] : names) {
      if (st != Status::ok) break;
      item = Item();
      item.nameAt = at;
      item.nameLen = len;
      if (ignored(name())) {
        leave(SkipReason::Ignored, type == DT_DIR);
        continue;
      }
      struct stat cst;
      bool haveStat = false;
      if (type == DT_UNKNOWN) {
        if (::fstatat(dirfd, cname(), &cst, AT_SYMLINK_NOFOLLOW) != 0) {
          unreadable(false);
          continue;
        }
        haveStat = true;
        type = typeOf(cst);
        if (type == DT_UNKNOWN) {
          leave(SkipReason::NotRegular);
          continue;
        }
      }
      if (type == DT_DIR) {
        if (n.depth + 1 > kMaxDirDepth) {
          leave(SkipReason::TooDeep, true);
          continue;
        }
        int cfd = ::openat(dirfd, cname(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat dst;
        if (cfd >= 0 && ::fstat(cfd, &dst) != 0) {
          const int code = errno;
          ::close(cfd);
          cfd = -1;
          errno = code;
        }
        if (cfd < 0) {
          unreadable(true);
          continue;
        }
        auto prev = before.find(name());
        if (prev != before.end() && prev->second->dir && !prev->second->dir->dead &&
            prev->second->dir->dev == dst.st_dev && prev->second->dir->ino == dst.st_ino) {
          ::close(cfd);
          item.dir = std::move(prev->second->dir);
        } else {
          item.dir = std::make_unique<Node>();
          Node& c = *item.dir;
          c.parent = &n;
          c.rel = n.rel.empty() ? std::string(name()) : n.rel + "/" + std::string(name());
          c.depth = n.depth + 1;
          c.dev = dst.st_dev;
          c.ino = dst.st_ino;
          Status cs = walk(c, cfd, root ? root->dev : dst.st_dev);
          if (cs != Status::ok) st = cs;
        }
        items.push_back(std::move(item));
        continue;
      }
      if (type != DT_REG) {
        leave(SkipReason::NotRegular);
        continue;
      }
      if (!haveStat && ::fstatat(dirfd, cname(), &cst, AT_SYMLINK_NOFOLLOW) != 0) {
        unreadable(false);
        continue;
      }
      if (!S_ISREG(cst.st_mode)) {
        leave(SkipReason::NotRegular);
        continue;
      }
      // A change made through another link to the file is reported only
      // in that link's directory: every directory holding such a file is
      // read at every scan. One met outside a full walk may have another
      // link in a directory taken as it was: walk everything.
      if (cst.st_nlink > 1) {
        n.unsure = true;
        item.linked = true;
        auto prev = before.find(name());
        if (!building &&
            (prev == before.end() || !prev->second->linked || prev->second->ino != cst.st_ino)) {
          st = Status::full;
        }
      }
      item.ino = cst.st_ino;
      item.size = static_cast<int64_t>(cst.st_size);
      const Time mod = modTime(cst);
      item.modSec = mod.sec;
      item.modNsec = mod.nsec;
      items.push_back(std::move(item));
    }
    ::closedir(d);
    std::sort(items.begin(), items.end(),
              [&](const Item& a, const Item& b) { return list.name(a) < list.name(b); });
    // Kept until the directory changes: without the room the growth left.
    items.shrink_to_fit();
    list.names.shrink_to_fit();
    unwatchAll(old);
    n.list = std::move(list);
    return st;
  }

  // Walks a directory met for the first time: watched before it is listed,
  // so that nothing changed after the listing goes unreported.
  Status walk(Node& n, int fd, dev_t rootDev) {
    if (n.dev != rootDev && !watch->trusted(fd)) {
      ::close(fd);
      return Status::untrusted;
    }
    Status st = Status::ok;
    startWatching(n, st);
    if (st != Status::ok) {
      ::close(fd);
      return st;
    }
    return fill(n, fd, nullptr);
  }

  // Opens a directory of the picture again by its relative path, refusing
  // links on the way.
  int openRel(const Node& n) const {
    int fd = ::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (n.rel.empty() || fd < 0) return fd;
    size_t start = 0;
    while (fd >= 0 && start <= n.rel.size()) {
      size_t end = n.rel.find('/', start);
      if (end == std::string::npos) end = n.rel.size();
      std::string part = n.rel.substr(start, end - start);
      int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const int code = errno;
      ::close(fd);
      fd = next;
      errno = code;
      start = end + 1;
    }
    return fd;
  }

  // Reads again every directory that changed, parents before children.
  Status refresh(Node& n) {
    if (n.dirty || n.unsure) {
      n.dirty = false;
      n.unsure = false;
      ++reread;
      int fd = openRel(n);
      if (fd < 0 && transient(errno)) return Status::transient;
      struct stat st;
      if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_dev != n.dev || st.st_ino != n.ino) {
        if (fd >= 0) ::close(fd);
        return Status::full;  // replaced behind our back: start again
      }
      Status ws = Status::ok;
      if (n.wd < 0) startWatching(n, ws);
      if (ws != Status::ok) {
        ::close(fd);
        return ws;
      }
      Listing old = std::move(n.list);
      if (Status s = fill(n, fd, &old); s != Status::ok) return s;
      if (rootUnlisted) return Status::full;
    }
    for (Item& it : n.list.items) {
      if (!it.dir) continue;
      if (Status s = refresh(*it.dir); s != Status::ok) return s;
    }
    return Status::ok;
  }

  // Marks what the watch reported. False when the whole folder must be
  // walked again.
  bool apply(const WatchEvents& ev) {
    if (ev.everything) return false;
    for (int id : ev.changed) {
      auto it = byWatch.find(id);
      if (it != byWatch.end()) it->second->dirty = true;
    }
    for (int id : ev.lost) {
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

  // A new picture of the whole folder. `fd` is the open root.
  Status build(int fd, const struct stat& st) {
    drop();
    watch = makeWatch();
    if (!watch) {
      ::close(fd);
      return Status::untrusted;
    }
    if (!watch->trusted(fd)) {
      ::close(fd);
      return Status::untrusted;
    }
    root = std::make_unique<Node>();
    root->dev = st.st_dev;
    root->ino = st.st_ino;
    building = true;
    Status s = walk(*root, fd, st.st_dev);
    building = false;
    return s;
  }

  // One evaluation of the picture: the scanner's walk over it. Records are
  // copied out of `previous`, which stays as it was given, so an evaluation
  // handed to the full scanner leaves nothing to give back.
  struct Eval {
    const FileTable& previous;
    size_t cursor = 0;
    const Time& now;
    Progress* progress;
    SkipAccount skipped;
    FoundFiles found;
    FileHasher hasher;
    int64_t plannedFiles = 0, plannedBytes = 0;

    Eval(const FileTable& prev, const Time& t, Progress* p)
        : previous(prev), now(t), progress(p), hasher(p) {}
  };

  // Walks the picture of `n` as the scanner walks the folder. False when
  // a file could not be opened only for the moment.
  bool evalDir(const Node& n, const LazyDir& dir, std::string& prefix, Eval& ev) {
    for (const Item& it : n.list.items) {
      const size_t mark = prefix.size();
      prefix.append(n.list.name(it));
      if (it.skipped) {
        if (it.folder) prefix.push_back('/');
        ev.skipped.add(it.reason, prefix);
        prefix.resize(mark);
        continue;
      }
      if (it.dir) {
        prefix.push_back('/');
        LazyDir sub{&dir, n.list.cname(it), nullptr};
        if (!evalDir(*it.dir, sub, prefix, ev)) return false;
        if (it.dir->unlisted) ev.skipped.add(SkipReason::Unreadable, prefix);
        prefix.resize(mark);
        continue;
      }
      const Time mod = it.mod();
      if (timeSub(ev.now, mod) < kSettle) {
        if (!haveLeft || timeSub(mod, oldestLeft).count() < 0) oldestLeft = mod;
        haveLeft = true;
        ev.skipped.add(SkipReason::TooNew, prefix);
        prefix.resize(mark);
        continue;
      }
      if (!haveTaken || timeSub(mod, newestTaken).count() > 0) newestTaken = mod;
      haveTaken = true;
      const FileTable& previous = ev.previous;
      size_t at = FileTable::npos;
      if (ev.cursor < previous.size() && previous.path(ev.cursor) == prefix) at = ev.cursor;
      if (at == FileTable::npos) at = previous.indexOf(prefix);
      FileState s{-1, 0, {}};
      if (at != FileTable::npos) {
        ev.cursor = at + 1;
        s = previous.state(at);
      }
      if (s.Size != it.size || s.ModTime != mod.unixNanos() || s.MD5.empty()) {
        s.Size = it.size;
        s.ModTime = mod.unixNanos();
        s.MD5.clear();
        ev.hasher.makeRoom();
        int d = dir.get();
        int fd =
            d < 0 ? -1
                  : ::openat(d, n.list.cname(it), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const int code = d < 0 ? dir.code : errno;
        if (fd < 0) {
          if (transient(code)) return false;
          ev.skipped.add(SkipReason::Unreadable, prefix);
          lastComplete = false;
          prefix.resize(mark);
          continue;  // the record goes, as the walk drops it
        }
        if (ev.progress) ev.progress->addHashPlanned(it.size);
        ++ev.plannedFiles;
        ev.plannedBytes += it.size;
        ev.hasher.add(ev.found.size(), fd, it.size);
      }
      ev.found.add(prefix, {}, s, mod);
      prefix.resize(mark);
    }
    return true;
  }

  // The scanner's result from the picture, as its walk would give it; the
  // account of what it leaves out goes to lastSkipped. Nothing when a
  // failure of the moment was met: `previous` is then as it was, and the
  // hashing told to `progress` taken back; otherwise `previous` is let go.
  std::optional<ScanOutput> evaluate(FileTable& previous, const Time& now, Progress* progress) {
    lastComplete = true;
    haveTaken = haveLeft = false;
    Eval ev(previous, now, progress);
    ev.found.reserve(previous);
    bool whole;
    {
      LazyDir top{nullptr, nullptr, &rootPath};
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
    return true;
  }

  Expected<ScanOutput> scan(const std::string& path, FileTable previous, const Time& now,
                            bool previousIsLast, const ScanWatch& sw) {
    const auto clock = std::chrono::steady_clock::now();
    struct stat st, lst;
    // A link at the root itself is followed (sync/root_check.h), none below it.
    if (::stat(path.c_str(), &st) != 0 || ::stat(path.c_str(), &lst) != 0 ||
        !S_ISDIR(lst.st_mode)) {
      drop();
      return cold(path, std::move(previous), now, sw);
    }
    if (path != rootPath) {
      drop();
      rootPath = path;
    }
    if (!root && clock < coldUntil) return cold(path, std::move(previous), now, sw);

    reread = 0;
    rootUnlisted = false;
    bool full = !root || !watch || lst.st_dev != root->dev || lst.st_ino != root->ino ||
                clock - lastFull >= opts.fullEvery;
    Status st2 = Status::ok;
    if (!full) full = !apply(watch->take());
    if (!full) {
      st2 = refresh(*root);
      if (st2 == Status::full) full = true;
    }
    if (full) {
      int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) {
        drop();
        return cold(path, std::move(previous), now, sw);
      }
      st2 = build(fd, lst);
      lastFull = clock;
      if (st2 == Status::ok && rootUnlisted) {
        // The root itself could not be listed: the scanner's error.
        drop();
        return cold(path, std::move(previous), now, sw);
      }
    }
    if (st2 == Status::transient) {
      drop();
      return cold(path, std::move(previous), now, sw);
    }
    if (st2 == Status::limit && !limitTold) {
      limitTold = true;
      if (opts.log) {
        opts.log(
            "sistemin değişiklik izleme sınırına ulaşıldı; klasör bir süre her turda baştan "
            "taranacak");
      }
    }
    if (st2 != Status::ok) {
      drop();
      coldUntil = clock + opts.fullEvery;
      return cold(path, std::move(previous), now, sw);
    }
    if (!full && reread == 0 && previousIsLast && stillHolds(now)) {
      mode = Mode::unchanged;
      if (sw.progress) sw.progress->setPhase(Phase::Hashing);
      if (sw.skipped) sw.skipped->merge(lastSkipped);
      ScanOutput out;
      out.files = std::move(previous);
      out.entries = lastEntries;
      return {std::move(out), {}};
    }
    std::optional<ScanOutput> out = evaluate(previous, now, sw.progress);
    if (!out) {
      drop();
      return cold(path, std::move(previous), now, sw);
    }
    mode = full ? Mode::full : Mode::partial;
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
  return impl_->scan(root, std::move(previous), now, previousIsLast, watch);
}

FolderScanner::Mode FolderScanner::lastMode() const { return impl_->mode; }
bool FolderScanner::namesValid() const { return impl_->namesValid; }

}  // namespace kavra
