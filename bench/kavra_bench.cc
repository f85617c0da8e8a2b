// Times one operation of the agent and prints one line:
//   seconds=S maxrss_kib=K files=N
// run.sh calls it once per round, alternating with the peer tool.
//
//   kavra_bench scan DIR                 first scan: no previous records
//   kavra_bench state DIR STATE          writes the state an up-to-date folder has
//   kavra_bench unchanged DIR STATE      load state, scan reusing MD5s, digest, write
//   kavra_bench upload SERVER TOKEN ROOT REL MD5
//                                        manifest of one file (not timed), then its
//                                        upload in 4 MiB chunks
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/timeutil.h"
#include "sync/client.h"
#include "sync/config.h"
#include "sync/scan.h"

namespace kavra {
namespace {

using Clock = std::chrono::steady_clock;

long maxRssKiB() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Processor time of the whole process, all threads; unlike the wall clock
// it hardly depends on what else the machine is doing.
double cpuSeconds() {
  struct timespec ts {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int report(Clock::time_point start, size_t files, const std::string& extra = "") {
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("seconds=%.6f maxrss_kib=%ld files=%zu cpu=%.6f%s\n", s, maxRssKiB(), files,
              cpuSeconds(), extra.c_str());
  return 0;
}

int fail(const char* what, const Error& err) {
  std::fprintf(stderr, "kavra_bench %s: %s\n", what, err.text().c_str());
  return 1;
}

int scan(const std::string& dir) {
  auto start = Clock::now();
  auto out = scanFolder(dir, {}, wallNow());
  if (out.err) return fail("scan", out.err);
  return report(start, out.value.files.size());
}

int state(const std::string& dir, const std::string& path) {
  Time now = wallNow();
  auto out = scanFolder(dir, {}, now);
  if (out.err) return fail("state", out.err);
  FolderState s;
  s.Files = std::move(out.value.files);
  s.Digest = digestOf(out.value.entries);
  s.SentAt = now;
  s.LastRun = now;
  if (Error err = writeState(path, s)) return fail("state", err);
  return 0;
}

// What an unchanged pass does for one folder, without the configuration.
int unchanged(const std::string& dir, const std::string& path) {
  auto start = Clock::now();
  double c0 = cpuSeconds();
  Time now = wallNow();
  FolderState s = loadState(path);
  double c1 = cpuSeconds();
  auto out = scanFolder(dir, std::move(s.Files), now);
  if (out.err) return fail("unchanged", out.err);
  if (digestOf(out.value.entries) != s.Digest) {
    std::fprintf(stderr, "kavra_bench unchanged: the digest changed\n");
    return 1;
  }
  double c2 = cpuSeconds();
  size_t files = out.value.files.size();
  s.Files = std::move(out.value.files);
  s.LastRun = now;
  if (Error err = writeState(path, s)) return fail("unchanged", err);
  double c3 = cpuSeconds();
  char phases[128];
  std::snprintf(phases, sizeof phases, " load_cpu=%.6f scan_cpu=%.6f write_cpu=%.6f", c1 - c0,
                c2 - c1, c3 - c2);
  return report(start, files, phases);
}

int upload(const std::string& server, const std::string& token, const std::string& root,
           const std::string& rel, const std::string& md5) {
  struct stat st;
  if (::stat((root + "/" + rel).c_str(), &st) != 0) {
    std::perror("kavra_bench upload");
    return 1;
  }
  Time mod;
  mod.sec = st.st_mtim.tv_sec;
  Entry e{rel, static_cast<int64_t>(st.st_size), md5, formatUTCSeconds(mod), mod};
  Client c{server, token, nullptr};
  auto m = c.Manifest({e});
  if (m.err) return fail("manifest", m.err);
  auto start = Clock::now();
  if (Error err = c.Upload(root, kDefaultChunkBytes, e)) return fail("upload", err);
  return report(start, 1);
}

}  // namespace
}  // namespace kavra

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  std::string mode = a.empty() ? "" : a[0];
  if (mode == "scan" && a.size() == 2) return kavra::scan(a[1]);
  if (mode == "state" && a.size() == 3) return kavra::state(a[1], a[2]);
  if (mode == "unchanged" && a.size() == 3) return kavra::unchanged(a[1], a[2]);
  if (mode == "upload" && a.size() == 6) return kavra::upload(a[1], a[2], a[3], a[4], a[5]);
  std::fprintf(stderr, "usage: kavra_bench scan|state|unchanged|upload ...\n");
  return 2;
}
