// Directories opened and listed without following links, with POSIX calls
// alike on every system.
#include "platform/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace kavra {

namespace {

Opened opened(int fd) {
  Opened o;
  o.code = fd < 0 ? errno : 0;
  o.fd.reset(fd < 0 ? -1 : fd);
  return o;
}

}  // namespace

Opened openRoot(const std::string& root) {
  return opened(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Opened openRoot(const std::string& root, const FileId* pinned) {
  Opened top = openRoot(root);
  if (!top.fd || !pinned) return top;
  FileId id;
  if (!idOf(top.fd.get(), id)) return opened(-1);
  if (!(id == *pinned)) {
    top.fd.reset();
    top.code = kRootReplaced;
  }
  return top;
}

Reader readerOf(uid_t uid) {
  Reader r;
  r.uid = uid;
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return r;
#ifdef __APPLE__
  using Group = int;  // the older signature macOS keeps
#else
  using Group = gid_t;
#endif
  int n = 64;
  std::vector<Group> groups(static_cast<size_t>(n));
  if (::getgrouplist(pw.pw_name, static_cast<Group>(pw.pw_gid), groups.data(), &n) < 0) {
    groups.resize(static_cast<size_t>(n));
    if (::getgrouplist(pw.pw_name, static_cast<Group>(pw.pw_gid), groups.data(), &n) < 0) return r;
  }
  for (int i = 0; i < n; ++i)
    r.groups.push_back(static_cast<gid_t>(groups[static_cast<size_t>(i)]));
  return r;
}

bool mayRead(const Reader* reader, const struct stat& st) {
  if (!reader || reader->uid == 0 || st.st_uid == reader->uid) return true;
  const bool member =
      std::find(reader->groups.begin(), reader->groups.end(), st.st_gid) != reader->groups.end();
  return (st.st_mode & (member ? S_IRGRP : S_IROTH)) != 0;
}

Opened openChild(int dir, const char* name, bool directory) {
  const int kind = directory ? O_DIRECTORY : O_NONBLOCK;
  return opened(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | kind));
}

namespace {

// Every element of `rel` names something: none is empty, "." or "..".
bool plainElements(std::string_view rel) {
  for (;;) {
    const size_t end = rel.find('/');
    const std::string_view elem = rel.substr(0, end);
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (end == std::string_view::npos) return true;
    rel.remove_prefix(end + 1);
  }
}

#ifdef __linux__
// Linux opens a whole relative path in one call while refusing every link
// on it and any way out of `dir`: the same rule as the walk below, in one
// system call instead of two for each element. Where the kernel lacks the
// call or a filter forbids it, the walk is used from then on.
std::atomic<bool> wholePathRefused{false};

bool openWhole(int dir, const std::string& rel, bool directory, Opened& out) {
  if (wholePathRefused.load(std::memory_order_relaxed)) return false;
  open_how how{};
  how.flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (directory ? O_DIRECTORY : O_NONBLOCK);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int fd;
  do {
    fd = static_cast<int>(::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    switch (errno) {
      case ENOSYS:
      case EPERM:
      case E2BIG:
        wholePathRefused.store(true, std::memory_order_relaxed);
        return false;
      // A link on the way, a rename racing the lookup: rare, and the walk
      // tells exactly which element failed and how.
      case ELOOP:
      case EAGAIN:
      case EXDEV:
        return false;
      default:
        break;
    }
  }
  out = opened(fd);
  return true;
}
#endif

}  // namespace

void openWholePaths(bool allowed) {
#ifdef __linux__
  wholePathRefused.store(!allowed, std::memory_order_relaxed);
#else
  (void)allowed;
#endif
}

Opened openBeneath(int dir, std::string_view rel, bool directory) {
  if (rel.empty()) {
    if (!directory) return {Fd(), EINVAL};
    return opened(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!plainElements(rel)) return {Fd(), EINVAL};
#ifdef __linux__
  Opened whole;
  if (openWhole(dir, std::string(rel), directory, whole)) return whole;
#endif
  Opened cur;
  int at = dir;
  std::string elem;
  for (;;) {
    const size_t end = rel.find('/');
    const bool last = end == std::string_view::npos;
    elem.assign(rel.substr(0, end));
    if (elem.empty() || elem == "." || elem == "..") return {Fd(), EINVAL};
    Opened next = openChild(at, elem.c_str(), last ? directory : true);
    if (!next.fd || last) return next;
    cur = std::move(next);
    at = cur.fd.get();
    rel.remove_prefix(end + 1);
  }
}

bool idOf(int fd, FileId& out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  out = {st.st_dev, st.st_ino};
  return true;
}

bool idOfPath(const std::string& path, FileId& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  out = {st.st_dev, st.st_ino};
  return true;
}

bool dirHolds(const std::string& outer, const std::string& inner) {
  FileId want;
  if (!idOfPath(outer, want)) return false;
  Opened cur = openRoot(inner);
  while (cur.fd) {
    FileId here;
    if (!idOf(cur.fd.get(), here)) return false;
    if (here == want) return true;
    Opened up = opened(::openat(cur.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    FileId above;
    if (!up.fd || !idOf(up.fd.get(), above) || above == here) return false;  // the top
    cur = std::move(up);
  }
  return false;
}

ListError listDir(int dir, std::string& names, std::vector<DirName>& out) {
  const size_t first = out.size(), namesMark = names.size();
  ListError err;
#if defined(__linux__)
  // The entries straight from the system, read into one buffer: no stream,
  // no second descriptor, none of the checks a stream makes of it.
  alignas(struct dirent64) char buf[32 << 10];
  bool read = false, rewound = false;
  for (;;) {
    const ssize_t n = ::getdents64(dir, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = {"readdirent", errno};
      break;
    }
    if (n == 0 && !read && !rewound) {
      // Nothing at all, not even "." : listed before, read again from the start.
      rewound = true;
      if (::lseek(dir, 0, SEEK_SET) == 0) continue;
    }
    if (n == 0) break;
    read = true;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
      at += e->d_reclen;
      std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      out.push_back(
          {static_cast<uint32_t>(names.size()), static_cast<uint16_t>(name.size()), e->d_type});
      names.append(name).push_back('\0');
    }
  }
#else
  // The stream takes its own descriptor, so that `dir` stays as it was.
  Fd own(::dup(dir));
  DIR* d = own ? ::fdopendir(own.get()) : nullptr;
  if (!d) return {"fdopendir", errno};
  own.release();  // the stream's now, closed with it
  ::rewinddir(d);
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) err = {"readdirent", errno};
      break;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    out.push_back(
        {static_cast<uint32_t>(names.size()), static_cast<uint16_t>(name.size()), e->d_type});
    names.append(name).push_back('\0');
  }
  ::closedir(d);
#endif
  if (err) {
    out.resize(first);
    names.resize(namesMark);
    return err;
  }
  const char* base = names.data();
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
            [base](const DirName& a, const DirName& b) {
              return std::string_view(base + a.at, a.len) < std::string_view(base + b.at, b.len);
            });
  return {};
}

}  // namespace kavra
