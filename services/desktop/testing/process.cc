// Child processes with captured output.
#include "testing/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "testing/tempdir.h"

namespace kavra::testing {
namespace {

std::string tempName(const char* tag) {
  const char* base = std::getenv("TMPDIR");
  std::string t = std::string(base && *base ? base : "/tmp") + "/kavra-" + tag + "-XXXXXX";
  int fd = mkstemp(t.data());
  if (fd < 0) throw std::runtime_error("mkstemp");
  ::close(fd);
  return t;
}

pid_t spawn(const std::vector<std::string>& argv, const ProcessOptions& opts,
            const std::string& outPath, const std::string& errPath) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid > 0) return pid;
  int out = ::open(outPath.c_str(), O_WRONLY | O_TRUNC);
  int err = ::open(errPath.c_str(), O_WRONLY | O_TRUNC);
  int in = ::open("/dev/null", O_RDONLY);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  // The machine's own NetworkManager and logind stay out of the tests: a
  // developer's laptop off the network would hold every pass. A test that
  // wants them gives a bus of its own.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kavra-tests-have-no-system-bus", 1);
  for (auto& [k, v] : opts.env) setenv(k.c_str(), v.c_str(), 1);
  for (auto& k : opts.unsetEnv) unsetenv(k.c_str());
  if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(126);
  // Children start with the default signal mask and dispositions.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

int decode(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& opts) {
  Child c(argv, opts);
  return c.wait();
}

Child::Child(const std::vector<std::string>& argv, const ProcessOptions& opts)
    : outPath_(tempName("out")), errPath_(tempName("err")) {
  pid_ = spawn(argv, opts, outPath_, errPath_);
}

Child::~Child() {
  if (!waited_) {
    ::kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
  }
  ::unlink(outPath_.c_str());
  ::unlink(errPath_.c_str());
}

void Child::signal(int sig) { ::kill(pid_, sig); }

ProcessResult Child::wait() {
  int st = 0;
  while (waitpid(pid_, &st, 0) < 0) {
  }
  waited_ = true;
  return {decode(st), readFile(outPath_), readFile(errPath_)};
}

std::string Child::errSoFar() const { return readFile(errPath_); }

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

ProcessResult runLimited(const std::string& limits, const std::string& binary,
                         const std::vector<std::string>& args, const ProcessOptions& opts) {
  std::vector<std::string> argv = {"/bin/bash", "-c", "ulimit " + limits + " && exec \"$@\"",
                                   "bash", binary};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv, opts);
}

}  // namespace kavra::testing
