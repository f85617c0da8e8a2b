// Makes the benchmark's data sets, the same bytes for the same seed.
//
//   kavra_bench_gen tree DIR FILES SEED        1-16 KiB files, four directory levels
//   kavra_bench_gen lognormal DIR FILES BYTES SEED
//                                              log-normal sizes adding up to BYTES
//   kavra_bench_gen big FILE BYTES SEED        one file
//   kavra_bench_gen rusage PROGRAM ARGS...     runs PROGRAM (output to /dev/null)
//                                              and prints "seconds=S maxrss_kib=K",
//                                              its processor time (user + system)
//                                              and peak resident memory
//
// Every file gets a modification time well in the past (a fixed day plus a
// seeded offset), so a scan takes every file at once.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int64_t kBaseTime = 1'700'000'000;  // 2023-11-14, seconds
constexpr int kFanOut = 8;                    // 8^4 = 4096 leaf directories

// Fast seeded bytes; content only has to be incompressible and repeatable.
struct XorShift {
  uint64_t s;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

bool makeDirs(const std::string& path) {
  std::string cur;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      cur = path.substr(0, i);
      if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

bool writeFile(const std::string& path, int64_t size, uint64_t seed, int64_t mtime, int32_t nsec) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  static std::vector<uint64_t> buf(1 << 17);  // 1 MiB
  XorShift rng{seed * 0x9E3779B97F4A7C15ull + 1};
  int64_t left = size;
  bool ok = true;
  while (left > 0 && ok) {
    // Only the words this piece needs: a small file costs a few thousand
    // steps of the generator, not a megabyte's.
    size_t n = static_cast<size_t>(std::min<int64_t>(left, buf.size() * 8));
    for (size_t i = 0; i < (n + 7) / 8; ++i) buf[i] = rng.next();
    const char* p = reinterpret_cast<const char*>(buf.data());
    while (n > 0) {
      ssize_t w = ::write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      p += w;
      n -= static_cast<size_t>(w);
      left -= w;
    }
  }
  struct timespec times[2] = {{mtime, nsec}, {mtime, nsec}};
  ok = ok && ::futimens(fd, times) == 0;
  return ::close(fd) == 0 && ok;
}

// The directory of file `i` among `files`: four levels of kFanOut each.
std::string treeDir(const std::string& root, int64_t i) {
  int64_t leaf = i % (kFanOut * kFanOut * kFanOut * kFanOut);
  char buf[64];
  std::snprintf(buf, sizeof buf, "/d%d/d%d/d%d/d%d", static_cast<int>(leaf / 512),
                static_cast<int>(leaf / 64 % 8), static_cast<int>(leaf / 8 % 8),
                static_cast<int>(leaf % 8));
  return root + buf;
}

int tree(const std::string& root, int64_t files, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int64_t> size(1024, 16 * 1024);
  std::uniform_int_distribution<int64_t> age(0, 3 * 365 * 86400);
  std::uniform_int_distribution<int32_t> nsec(0, 999'999'999);
  for (int64_t i = 0; i < files; ++i) {
    std::string dir = treeDir(root, i);
    if (i < 4096 && !makeDirs(dir)) return 1;
    char name[32];
    std::snprintf(name, sizeof name, "/f%06lld.dat", static_cast<long long>(i));
    if (!writeFile(dir + name, size(rng), seed + static_cast<uint64_t>(i), kBaseTime - age(rng),
                   nsec(rng)))
      return 1;
  }
  return 0;
}

int lognormal(const std::string& root, int64_t files, int64_t total, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::lognormal_distribution<double> dist(0.0, 1.5);
  std::vector<double> raw(static_cast<size_t>(files));
  double sum = 0;
  for (auto& r : raw) sum += (r = dist(rng));
  std::uniform_int_distribution<int64_t> age(0, 3 * 365 * 86400);
  int64_t written = 0;
  for (int64_t i = 0; i < files; ++i) {
    int64_t size = i + 1 == files ? total - written
                                  : static_cast<int64_t>(raw[static_cast<size_t>(i)] / sum * total);
    written += size;
    char dir[64], name[32];
    std::snprintf(dir, sizeof dir, "/g%02d/h%02d", static_cast<int>(i % 10),
                  static_cast<int>(i / 10 % 10));
    if (i < 100 && !makeDirs(root + dir)) return 1;
    std::snprintf(name, sizeof name, "/f%06lld.bin", static_cast<long long>(i));
    if (!writeFile(root + dir + name, size, seed + static_cast<uint64_t>(i), kBaseTime - age(rng),
                   0))
      return 1;
  }
  return 0;
}

// The peak memory that the kernel reports for a child counts what it held
// before exec as well: a copy of this small program, not of a large one.
int measure(char** argv) {
  pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (::wait4(pid, &status, 0, &ru) != pid) return 1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "kavra_bench_gen: %s ended with %d\n", argv[0], status);
    errno = 0;
    return 3;
  }
  double secs = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  std::printf("seconds=%.6f maxrss_kib=%ld\n", secs, ru.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  auto num = [&](int i) { return std::strtoll(argv[i], nullptr, 10); };
  int rc = 2;
  if (mode == "tree" && argc == 5) {
    rc = tree(argv[2], num(3), static_cast<uint64_t>(num(4)));
  } else if (mode == "lognormal" && argc == 6) {
    rc = makeDirs(argv[2]) ? lognormal(argv[2], num(3), num(4), static_cast<uint64_t>(num(5))) : 1;
  } else if (mode == "big" && argc == 5) {
    rc = writeFile(argv[2], num(3), static_cast<uint64_t>(num(4)), kBaseTime, 0) ? 0 : 1;
  } else if (mode == "rusage" && argc >= 3) {
    rc = measure(argv + 2);
    if (rc == 3) return 1;
  } else {
    std::fprintf(stderr, "usage: kavra_bench_gen tree|lognormal|big|rusage ...\n");
    return 2;
  }
  if (rc == 1) std::fprintf(stderr, "kavra_bench_gen: %s\n", std::strerror(errno));
  return rc;
}
