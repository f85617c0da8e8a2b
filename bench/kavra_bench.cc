// Times one operation of the agent and prints one line:
//   seconds=S maxrss_kib=K files=N
// run.sh calls it once per round, alternating with the peer tool.
//
//   kavra_bench scan DIR                 first scan: no previous records
//   kavra_bench state DIR STATE          writes the state an up-to-date folder has
//   kavra_bench unchanged DIR STATE      load state, scan reusing MD5s, digest, write
//   kavra_bench load STATE               load a state file and write it back beside
//                                        itself (STATE.again), without a folder
//   kavra_bench upload SERVER TOKEN ROOT REL MD5
//                                        manifest of one file (not timed), then its
//                                        upload in 4 MiB chunks
//   kavra_bench passes DIR WORK SERVER N unchanged|one_changed
//                                        passes of a running agent (as in `run`) over
//                                        an up-to-date folder, inside one process: one
//                                        pass to start, then N timed ones, each after
//                                        no change or after one file was rewritten.
//                                        Prints the median processor time per pass
//                                        (cpu=) and the median wall time (seconds=).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stop_token>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/files_read.h"
#include "base/timeutil.h"
#include "sync/agent.h"
#include "sync/net/client.h"
#include "sync/scan/scan.h"
#include "sync/store/config_files.h"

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

// Scans `dir` and writes at `path` the state a pass that sent it just now
// would leave; hands back the scan's entries and the number of its records.
struct FreshState {
  std::vector<Entry> entries;
  size_t files = 0;
};

Expected<FreshState> writeFreshState(const std::string& dir, const std::string& path) {
  Time now = wallNow();
  auto out = scanFolder(dir, {}, now);
  if (out.err) return {{}, out.err};
  FolderState s;
  s.Files = std::move(out.value.files);
  s.Digest = digestOf(out.value.entries);
  s.SentAt = now;
  s.LastRun = now;
  if (Error err = writeState(path, s)) return {{}, err};
  return {{std::move(out.value.entries), s.Files.size()}, {}};
}

int state(const std::string& dir, const std::string& path) {
  auto written = writeFreshState(dir, path);
  return written.err ? fail("state", written.err) : 0;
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

// The state file alone: read, then written again as a pass writes it.
int load(const std::string& path) {
  auto start = Clock::now();
  double c0 = cpuSeconds();
  FolderState s = loadState(path);
  double c1 = cpuSeconds();
  if (Error err = writeState(path + ".again", s)) return fail("load", err);
  double c2 = cpuSeconds();
  char phases[96];
  std::snprintf(phases, sizeof phases, " load_cpu=%.6f write_cpu=%.6f", c1 - c0, c2 - c1);
  return report(start, s.Files.size(), phases);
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int passes(const std::string& dir, const std::string& work, const std::string& server, int n,
           const std::string& mode) {
  const bool change = mode == "one_changed";
  if (!change && mode != "unchanged") return 2;
  // An up-to-date folder: its state as the last pass left it, and a server
  // that already holds what the manifest lists.
  Config cfg;
  cfg.Folders = std::vector<Folder>{{"bench", dir, "bench", server, "sink-token", "Sink", false}};
  const std::string cfgPath = work + "/desktop.json";
  if (Error err = cfg.save(cfgPath)) return fail("passes", err);
  auto written = writeFreshState(dir, statePath(cfgPath, "bench"));
  if (written.err) return fail("passes", written.err);
  const std::vector<Entry>& entries = written.value.entries;
  if (change) {
    Client c{server, "sink-token", nullptr};
    if (auto m = c.Manifest(entries); m.err) return fail("manifest", m.err);
  }

  Agent agent;
  agent.ConfigPath = cfgPath;
  agent.Refresh = std::chrono::seconds(600);
  std::string lastError;
  agent.OnResult = [&](const Folder&, const Result&, const Error& e) {
    lastError = e ? e.text() : "";
  };
  std::stop_source stopped;
  stopped.request_stop();
  (void)agent.Run(stopped.get_token(), Duration(0));  // the first pass walks everything
  if (!lastError.empty()) {
    std::fprintf(stderr, "kavra_bench passes: %s\n", lastError.c_str());
    return 1;
  }
  // The file rewritten before each pass: the newest one, so that it stays in
  // the manifest, dated a minute back so that the pass takes it.
  std::string victim = dir + "/" + entries.front().Path;
  // The file is given back its content and dates at the end, so that the
  // data set stays as the other cases' states describe it.
  std::string original;
  struct stat before {};
  if (change) {
    if (Error err = readFile(victim, original)) return fail("passes", err);
    if (::stat(victim.c_str(), &before) != 0) return 1;
  }
  std::vector<double> cpu, wall;
  for (int i = 0; i < n; ++i) {
    if (change) {
      std::string data(static_cast<size_t>(entries.front().Size), 'a' + i % 26);
      int fd = ::open(victim.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd < 0 || writeAll(fd, data, victim)) return 1;
      ::close(fd);
      struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
      times[1].tv_sec = wallNow().sec - 60;
      times[1].tv_nsec = i;
      ::utimensat(AT_FDCWD, victim.c_str(), times, 0);
    }
    auto start = Clock::now();
    double c0 = cpuSeconds();
    (void)agent.Run(stopped.get_token(), Duration(0));
    cpu.push_back(cpuSeconds() - c0);
    wall.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!lastError.empty()) {
      std::fprintf(stderr, "kavra_bench passes: %s\n", lastError.c_str());
      return 1;
    }
  }
  if (change) {
    int fd = ::open(victim.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0 || writeAll(fd, original, victim)) return 1;
    ::close(fd);
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, victim.c_str(), times, 0);
  }
  std::printf("seconds=%.6f maxrss_kib=%ld files=%zu cpu=%.6f cpu_min=%.6f cpu_max=%.6f\n",
              median(wall), maxRssKiB(), written.value.files, median(cpu),
              *std::min_element(cpu.begin(), cpu.end()), *std::max_element(cpu.begin(), cpu.end()));
  return 0;
}

}  // namespace
}  // namespace kavra

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  std::string mode = a.empty() ? "" : a[0];
  if (mode == "scan" && a.size() == 2) return kavra::scan(a[1]);
  if (mode == "state" && a.size() == 3) return kavra::state(a[1], a[2]);
  if (mode == "unchanged" && a.size() == 3) return kavra::unchanged(a[1], a[2]);
  if (mode == "load" && a.size() == 2) return kavra::load(a[1]);
  if (mode == "upload" && a.size() == 6) return kavra::upload(a[1], a[2], a[3], a[4], a[5]);
  if (mode == "passes" && a.size() == 6) {
    return kavra::passes(a[1], a[2], a[3], std::atoi(a[4].c_str()), a[5]);
  }
  std::fprintf(stderr, "usage: kavra_bench scan|state|unchanged|load|upload|passes ...\n");
  return 2;
}
