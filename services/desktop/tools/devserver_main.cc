// kavra-devserver: serves the desktop API on 127.0.0.1 for development.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/devserver.h"

namespace {

// Turns the command line into server options, makes the data folder and runs the server until
// SIGINT or SIGTERM asks it to stop. Bad arguments end in exit status 2, a data folder that cannot
// be made or a server that does not start in 1, and a requested stop in 0.
int usage() {
  std::fprintf(stderr,
               "usage: kavra-devserver [--port N] [--data DIR] [--chunk-bytes N] [--note TEXT]\n");
  return 2;
}

bool parseArgs(int argc, char** argv, kavra::DevServerOptions& opts) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Each option takes a value, so one standing last fails: "--port 8080 --note" is refused.
    if (i + 1 >= argc) return false;
    std::string v = argv[++i];
    char* end = nullptr;
    if (a == "--port") {
      opts.port = static_cast<int>(std::strtol(v.c_str(), &end, 10));
      // *end is the first character strtol left unread, so "80x" is refused.
      if (*end || opts.port < 0 || opts.port > 65535) return false;
    } else if (a == "--data") {
      opts.dataDir = v;
    } else if (a == "--chunk-bytes") {
      opts.chunkBytes = std::strtoll(v.c_str(), &end, 10);
      if (*end) return false;
    } else if (a == "--note") {
      opts.note = v;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  kavra::DevServerOptions opts;
  opts.dataDir = "kavra-devserver-data";
  if (!parseArgs(argc, argv, opts)) return usage();
  std::error_code ec;
  std::filesystem::create_directories(opts.dataDir, ec);
  if (ec) {
    std::fprintf(stderr, "kavra-devserver: %s: %s\n", opts.dataDir.c_str(), ec.message().c_str());
    return 1;
  }
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  // Blocked signals stay pending for sigwait; unblocked, a SIGTERM would end the process before
  // stop() runs.
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);  // the server's threads inherit this

  opts.onRequest = [](const std::string& method, const std::string& path, int status) {
    std::fprintf(stderr, "%s %s %d\n", method.c_str(), path.c_str(), status);
  };
  kavra::DevServer server(opts);
  if (kavra::Error err = server.start()) {
    std::fprintf(stderr, "kavra-devserver: %s\n", err.text().c_str());
    return 1;
  }
  std::printf("listening on %s\n", server.url().c_str());
  // A piped stdout is fully buffered, so without this a reader would wait for the address.
  std::fflush(stdout);
  int sig = 0;
  sigwait(&sigs, &sig);
  server.stop();
  return 0;
}
