// The change watch on Linux: inotify, one watch per directory, and the mount
// table watched for mounts and unmounts. The folders of a process share a
// few inotify instances, each event routed by its watch descriptor to the
// folders that hold it: instances are counted against a limit per user (128
// by default) that every program of the user shares, file managers and
// editors among them, so an office's thousand folders cannot each have one.
// Watches count against a limit per user too (fs.inotify.max_user_watches):
// a process leaves an eighth of it to the user's other programs, and its
// files' watches take at most a quarter, so that directories come first.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "base/mutex.h"
#include "platform/mountinfo.h"
#include "platform/watch.h"

namespace kavra {
namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                           IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                           IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// A file's own watch: a new name given to it anywhere changes its link count,
// which inotify reports to the file's watchers only, never to its directory's.
constexpr uint32_t kFileMask = IN_ATTRIB | IN_DONT_FOLLOW;

// File systems whose changes can be made where this kernel never sees them:
// by other clients of a network file system or by a user-space server.
bool untrustedType(int64_t type) {
  switch (static_cast<uint32_t>(type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (sshfs, virtiofs, ...)
    case 0x01021997:  // 9p
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x00C36400:  // Ceph
    case 0x73757245:  // Coda
    case 0x564C:      // NCP
    case 0x7461636F:  // OCFS2
    case 0x01161970:  // GFS2
    case 0x47504653:  // GPFS
    case 0x0BD00BD0:  // Lustre
    case 0x786F4256:  // VirtualBox shared folders
    case 0xBACBACBC:  // VMware shared folders
      return true;
    default:
      return false;
  }
}

// Instances a process opens at most; further folders share them.
constexpr size_t kMostInstances = 8;
// Events a folder's watch keeps between two looks; beyond, it gives them up
// and asks for everything to be read again.
constexpr size_t kMostPending = size_t{1} << 16;

// The watches this process holds, in every instance.
std::atomic<int64_t> liveWatches{0};

int64_t readLimit() {
  int64_t limit = 8192;  // the least the system sets
  if (FILE* f = std::fopen("/proc/sys/fs/inotify/max_user_watches", "re")) {
    long long v = 0;
    if (std::fscanf(f, "%lld", &v) == 1 && v > 0) limit = v;
    std::fclose(f);
  }
  return limit;
}

int64_t userLimit() {
  static const int64_t limit = readLimit();
  return limit;
}
int64_t watchBudget() { return userLimit() - userLimit() / 8; }
int64_t fileWatchBudget() { return userLimit() / 4; }

class Shared;
class InotifyWatch;

// The folders' watches holding one watch descriptor: nearly always one.
struct Holders {
  InotifyWatch* first = nullptr;
  std::vector<InotifyWatch*> more;

  bool empty() const { return first == nullptr; }
  void insert(InotifyWatch* w) {
    if (!first) {
      first = w;
    } else if (first != w && std::find(more.begin(), more.end(), w) == more.end()) {
      more.push_back(w);
    }
  }
  void erase(InotifyWatch* w) {
    if (first == w) {
      first = more.empty() ? nullptr : more.back();
      if (!more.empty()) more.pop_back();
    } else {
      more.erase(std::remove(more.begin(), more.end(), w), more.end());
    }
  }
  template <class F>
  void each(F f) const {
    if (first) f(first);
    for (InotifyWatch* w : more) f(w);
  }
};

// One folder's watch: its share of an instance.
class InotifyWatch : public DirWatch {
 public:
  explicit InotifyWatch(std::shared_ptr<Shared> shared);
  ~InotifyWatch() override;
  InotifyWatch(const InotifyWatch&) = delete;
  InotifyWatch& operator=(const InotifyWatch&) = delete;

  bool trusted(int dirfd) override {
    struct statfs fs {};
    if (::fstatfs(dirfd, &fs) != 0) return false;
    return !untrustedType(fs.f_type);
  }
  int add(const std::string& path, int& error) override;
  int addFile(const std::string& path, int& error) override;
  void remove(int id) override;
  WatchEvents take() override;
  void forFolder(const std::string& root) override;

 private:
  friend class Shared;
  std::shared_ptr<Shared> shared_;
  // The folder's root as the mount table spells paths (links resolved);
  // empty while unknown. Under the instance's lock.
  std::string root_;
  // Both under the instance's lock. The descriptors held, in increasing
  // order (four bytes each: an office's folders hold hundreds of thousands).
  std::vector<int> held_;
  void hold(int wd) {
    auto it = std::lower_bound(held_.begin(), held_.end(), wd);
    if (it == held_.end() || *it != wd) held_.insert(it, wd);
  }
  bool letGo(int wd) {
    auto it = std::lower_bound(held_.begin(), held_.end(), wd);
    if (it == held_.end() || *it != wd) return false;
    held_.erase(it);
    return true;
  }
  WatchEvents pending_;
};

// The mount table's lines, sorted; nullopt when it cannot be read.
std::optional<std::vector<std::string>> readMountTable(int fd) {
  std::string text;
  char buf[16 << 10];
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) lines.emplace_back(text, at, end - at);
    at = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Whether a mount at `point` coming or going can change what the folder at
// `root` holds: a mount at the root, inside it or above it.
bool mountTouches(const std::string& point, const std::string& root) {
  auto within = [](const std::string& inner, const std::string& outer) {
    if (outer == "/") return true;
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           inner[outer.size()] == '/';
  };
  return point == root || within(point, root) || within(root, point);
}

// One inotify instance and the folders' watches that share it. A watch
// descriptor stands for one inode in the instance: two folders (or one
// through a bind mount) adding the same directory get the same one, which
// stays until the last of them removes it.
class Shared {
 public:
  Shared(int fd, int mounts, std::optional<std::vector<std::string>> table)
      : fd_(fd), mounts_(mounts), table_(std::move(table)) {}
  ~Shared() { liveWatches.fetch_sub(static_cast<int64_t>(holders_.size())); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  size_t users() {
    MutexLock lock(mu_);
    return users_.size();
  }
  void join(InotifyWatch* w) {
    MutexLock lock(mu_);
    users_.insert(w);
  }
  void leave(InotifyWatch* w) {
    MutexLock lock(mu_);
    for (int wd : w->held_) release(w, wd);
    w->held_ = {};
    users_.erase(w);
  }

  int add(InotifyWatch* w, const std::string& path, uint32_t mask, int64_t budget, int& error) {
    MutexLock lock(mu_);
    const int wd = ::inotify_add_watch(fd_.get(), path.c_str(), mask);
    if (wd < 0) {
      error = errno;
      return -1;
    }
    auto& who = holders_[wd];
    if (who.empty()) {
      // A new watch beyond the budget is refused as the system refuses one
      // beyond its limit; one the instance holds already costs nothing.
      if (liveWatches.load() >= budget) {
        holders_.erase(wd);
        (void)::inotify_rm_watch(fd_.get(), wd);
        error = ENOSPC;
        return -1;
      }
      liveWatches.fetch_add(1);
    }
    error = 0;
    who.insert(w);
    w->hold(wd);
    return wd;
  }

  void setRoot(InotifyWatch* w, std::string root) {
    MutexLock lock(mu_);
    w->root_ = std::move(root);
  }

  void remove(InotifyWatch* w, int wd) {
    MutexLock lock(mu_);
    if (w->letGo(wd)) release(w, wd);
  }

  WatchEvents take(InotifyWatch* w) {
    MutexLock lock(mu_);
    drain();
    return std::exchange(w->pending_, WatchEvents());
  }

 private:
  void release(InotifyWatch* w, int wd) REQUIRES(mu_) {
    auto it = holders_.find(wd);
    if (it == holders_.end()) return;
    it->second.erase(w);
    if (!it->second.empty()) return;
    holders_.erase(it);
    liveWatches.fetch_sub(1);
    (void)::inotify_rm_watch(fd_.get(), wd);
  }

  static void note(WatchEvents& ev, bool lost, int wd) {
    if (ev.everything) return;
    if (ev.changed.size() + ev.lost.size() >= kMostPending) {
      ev = WatchEvents();
      ev.everything = true;
      return;
    }
    (lost ? ev.lost : ev.changed).push_back(wd);
  }

  // Nothing the watch said can be relied on: the folder reads everything.
  static void everythingFor(InotifyWatch* u) {
    u->pending_ = WatchEvents();
    u->pending_.everything = true;
  }
  void everything() REQUIRES(mu_) {
    for (InotifyWatch* u : users_) everythingFor(u);
  }

  // A mount came, went or changed somewhere: the folders it can touch read
  // everything again. Which mounts changed is told by the table's lines that
  // are new or gone; a table that cannot be read touches every folder.
  void mountsChanged() REQUIRES(mu_) {
    std::optional<std::vector<std::string>> now = readMountTable(mounts_.get());
    if (!now || !table_) {
      table_ = std::move(now);
      everything();
      return;
    }
    std::vector<std::string> differ;
    std::set_symmetric_difference(table_->begin(), table_->end(), now->begin(), now->end(),
                                  std::back_inserter(differ));
    table_ = std::move(now);
    std::vector<std::string> points;
    for (const std::string& line : differ) {
      MountInfoEntry mount;
      if (!parseMountInfoLine(line, mount)) {
        everything();
        return;
      }
      points.push_back(std::move(mount.mountPoint));
    }
    auto touches = [&points](const std::string& root) {
      if (root.empty()) return true;  // a folder not named: every change is its own
      return std::any_of(points.begin(), points.end(),
                         [&](const std::string& point) { return mountTouches(point, root); });
    };
    for (InotifyWatch* u : users_) {
      const bool touched = touches(u->root_);
      if (touched) everythingFor(u);
    }
  }

  // Reads every event queued and hands each to the folders holding its watch.
  void drain() REQUIRES(mu_) {
    if (mounts_) {
      // The mount table reports a change as an exceptional condition.
      struct pollfd p {
        mounts_.get(), POLLPRI, 0
      };
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR))) mountsChanged();
    }
    alignas(struct inotify_event) char buf[64 << 10];
    for (;;) {
      ssize_t n = ::read(fd_.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0 && errno != EAGAIN) everything();
        break;
      }
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<struct inotify_event*>(p);
        p += sizeof(struct inotify_event) + e->len;
        if (e->mask & IN_Q_OVERFLOW) {
          everything();
          continue;
        }
        auto it = holders_.find(e->wd);
        if (it == holders_.end()) continue;  // removed since
        if (e->mask & IN_UNMOUNT) {
          // The file system under this watch went: its folders read
          // everything again (the system drops the watch next).
          it->second.each(everythingFor);
          continue;
        }
        const bool lost = e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF);
        it->second.each([&](InotifyWatch* u) { note(u->pending_, lost, e->wd); });
        if (e->mask & IN_IGNORED) {
          // The system dropped the watch: its number may be given again.
          it->second.each([&](InotifyWatch* u) { u->letGo(e->wd); });
          holders_.erase(it);
          liveWatches.fetch_sub(1);
        }
      }
    }
  }

  const Fd fd_;
  const Fd mounts_;
  Mutex mu_;
  // The mount table as last read; nullopt when it could not be.
  std::optional<std::vector<std::string>> table_ GUARDED_BY(mu_);
  std::unordered_set<InotifyWatch*> users_ GUARDED_BY(mu_);
  // Watch descriptor -> the folders' watches holding it.
  std::unordered_map<int, Holders> holders_ GUARDED_BY(mu_);
};

InotifyWatch::InotifyWatch(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
  shared_->join(this);
}
InotifyWatch::~InotifyWatch() { shared_->leave(this); }

int InotifyWatch::add(const std::string& path, int& error) {
  return shared_->add(this, path, kMask, watchBudget(), error);
}
int InotifyWatch::addFile(const std::string& path, int& error) {
  // Files come one by one in their thousands: beyond their share of the
  // budget, refused without asking the system.
  if (liveWatches.load() >= fileWatchBudget()) {
    error = ENOSPC;
    return -1;
  }
  return shared_->add(this, path, kFileMask, fileWatchBudget(), error);
}
void InotifyWatch::remove(int id) { shared_->remove(this, id); }
void InotifyWatch::forFolder(const std::string& root) {
  // The mount table spells paths with every link resolved.
  std::string resolved;
  if (char* real = ::realpath(root.c_str(), nullptr)) {
    resolved = real;
    std::free(real);
  }
  shared_->setRoot(this, std::move(resolved));
}
WatchEvents InotifyWatch::take() { return shared_->take(this); }

Mutex instancesMu;
std::vector<std::weak_ptr<Shared>> instances GUARDED_BY(instancesMu);

std::shared_ptr<Shared> openInstance() {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  int mounts = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  // Read once, so that only later changes are reported.
  std::optional<std::vector<std::string>> table;
  if (mounts >= 0) table = readMountTable(mounts);
  return std::make_shared<Shared>(fd, mounts, std::move(table));
}

}  // namespace

std::unique_ptr<DirWatch> newDirWatch() {
  MutexLock lock(instancesMu);
  // The instance with the fewest folders; a new one while none is free and
  // there are fewer than the most.
  std::shared_ptr<Shared> best;
  size_t bestUsers = 0, live = 0;
  for (auto it = instances.begin(); it != instances.end();) {
    std::shared_ptr<Shared> s = it->lock();
    if (!s) {
      it = instances.erase(it);
      continue;
    }
    ++live;
    const size_t n = s->users();
    if (!best || n < bestUsers) {
      best = s;
      bestUsers = n;
    }
    ++it;
  }
  if (!best || (bestUsers > 0 && live < kMostInstances)) {
    if (std::shared_ptr<Shared> fresh = openInstance()) {
      instances.push_back(fresh);
      best = std::move(fresh);
    }
  }
  if (!best) return nullptr;
  return std::make_unique<InotifyWatch>(std::move(best));
}

}  // namespace kavra
