// The change watch on Linux: one inotify instance per folder, one watch per
// directory, and the mount table watched for mounts and unmounts inside it.
// Instances are counted against a limit per user (128 by default) that every
// program of the user shares, file managers and editors among them: a
// process takes at most half of it, and the folders beyond go without a
// watch, walked whole at every pass.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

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

constexpr int kMostInstances = 64;
std::atomic<int> liveInstances{0};

class InotifyWatch : public DirWatch {
 public:
  InotifyWatch(int fd, int mounts) : fd_(fd), mounts_(mounts) {}
  ~InotifyWatch() override {
    ::close(fd_);
    if (mounts_ >= 0) ::close(mounts_);
    liveInstances.fetch_sub(1);
  }

  bool trusted(int dirfd) override {
    struct statfs fs {};
    if (::fstatfs(dirfd, &fs) != 0) return false;
    return !untrustedType(fs.f_type);
  }

  int add(const std::string& path, int& error) override {
    int wd = ::inotify_add_watch(fd_, path.c_str(), kMask);
    error = wd < 0 ? errno : 0;
    return wd;
  }

  int addFile(const std::string& path, int& error) override {
    int wd = ::inotify_add_watch(fd_, path.c_str(), kFileMask);
    error = wd < 0 ? errno : 0;
    return wd;
  }

  void remove(int id) override { (void)::inotify_rm_watch(fd_, id); }

  WatchEvents take() override {
    WatchEvents out;
    if (mounts_ >= 0) {
      // The mount table reports a change as an exceptional condition.
      struct pollfd p {
        mounts_, POLLPRI, 0
      };
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR))) {
        out.everything = true;
        (void)::lseek(mounts_, 0, SEEK_SET);
        char sink[4096];
        while (::read(mounts_, sink, sizeof sink) > 0) {
        }
      }
    }
    alignas(struct inotify_event) char buf[64 << 10];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0 && errno != EAGAIN) out.everything = true;
        break;
      }
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<struct inotify_event*>(p);
        p += sizeof(struct inotify_event) + e->len;
        if (e->mask & (IN_Q_OVERFLOW | IN_UNMOUNT)) {
          out.everything = true;
        } else if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
          out.lost.push_back(e->wd);
        } else {
          out.changed.push_back(e->wd);
        }
      }
    }
    return out;
  }

 private:
  int fd_;
  int mounts_;
};

}  // namespace

std::unique_ptr<DirWatch> newDirWatch() {
  if (liveInstances.fetch_add(1) >= kMostInstances) {
    liveInstances.fetch_sub(1);
    return nullptr;
  }
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    liveInstances.fetch_sub(1);
    return nullptr;
  }
  int mounts = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (mounts >= 0) {
    // Read once, so that only later changes are reported.
    char sink[4096];
    while (::read(mounts, sink, sizeof sink) > 0) {
    }
  }
  return std::make_unique<InotifyWatch>(fd, mounts);
}

}  // namespace kavra
