// Child processes with captured output.
#include "testing/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "testing/tempdir.h"

namespace kavra::testing {
namespace {

// Creates an empty file and returns its path. mkstemp rewrites the six X characters in place, so
// it needs a writable buffer. An empty TMPDIR counts as unset.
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
  // The machine's own NetworkManager and logind stay out of the tests: a
  // developer's laptop off the network would hold every pass. A test that
  // wants them gives a bus of its own.
  const ExecImage image(
      argv, opts,
      {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kavra-tests-have-no-system-bus"}});
  // Opened without O_CREAT because tempName has already made both files. O_CLOEXEC drops these
  // descriptors at execve, while the dup2 copies on 0, 1 and 2 stay open in the program.
  const int out = ::open(outPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  const int err = ::open(errPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || err < 0 || in < 0) throw std::runtime_error("open");
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on (ExecImage).
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Children start with the default signal mask and dispositions.
    sigset_t none;
    // The signal mask survives execve, so signals blocked in the forking thread would otherwise
    // stay blocked in the program.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    image.exec();
  }
  ::close(out);
  ::close(err);
  ::close(in);
  // Tested after the closes, so a failed fork leaves no descriptors open.
  if (pid < 0) throw std::runtime_error("fork");
  return pid;
}

// A child ended by SIGKILL (9) gives 137, the same number as a plain exit with 137.
int decode(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

}  // namespace

ExecImage::ExecImage(const std::vector<std::string>& argv, const ProcessOptions& opts,
                     const std::map<std::string, std::string>& defaults)
    : args_(argv), cwd_(opts.cwd) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    // Splits at the first "=", so "A=b=c" gives the name A and the value "b=c".
    size_t eq = entry.find('=');
    if (eq != std::string_view::npos) env[std::string(entry.substr(0, eq))] = entry.substr(eq + 1);
  }
  // The order sets the precedence: defaults replace inherited values, opts.env replaces defaults,
  // and unsetEnv removes a name whichever step set it.
  for (const auto& [k, v] : defaults) env[k] = v;
  for (const auto& [k, v] : opts.env) env[k] = v;
  for (const std::string& k : opts.unsetEnv) env.erase(k);
  for (const auto& [k, v] : env) env_.push_back(k + "=" + v);
  // The pointers go into the strings of args_ and env_, so both vectors must be complete before
  // this point: growing one later could move its strings.
  for (std::string& a : args_) argp_.push_back(a.data());
  argp_.push_back(nullptr);
  for (std::string& e : env_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

// chdir comes first, so a relative argp_[0] is resolved against cwd_. execve does no PATH search.
void ExecImage::exec() const {
  if (!cwd_.empty() && ::chdir(cwd_.c_str()) != 0) ::_exit(126);
  ::execve(argp_[0], argp_.data(), envp_.data());
  ::_exit(127);
}

// Output goes to files rather than pipes, so the child cannot block on a full pipe while the
// parent waits before reading.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& opts) {
  Child c(argv, opts);
  return c.wait();
}

Child::Child(const std::vector<std::string>& argv, const ProcessOptions& opts)
    : outPath_(tempName("out")), errPath_(tempName("err")) {
  pid_ = spawn(argv, opts, outPath_, errPath_);
}

Child::~Child() {
  // A child not yet waited for is killed and then reaped, so neither a running process nor a
  // zombie outlives the object.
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
  // One last look after the limit; with a limit of zero this is the one call made.
  return done();
}

ProcessResult runLimited(const std::string& limits, const std::string& binary,
                         const std::vector<std::string>& args, const ProcessOptions& opts) {
  // "bash" fills $0, so "$@" is the binary and its arguments. `limits` is pasted in as shell text,
  // for example "-n 64". When ulimit fails, the && skips the program; otherwise exec replaces the
  // shell, so the status and signals are the program's.
  std::vector<std::string> argv = {"/bin/bash", "-c", "ulimit " + limits + " && exec \"$@\"",
                                   "bash", binary};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv, opts);
}

}  // namespace kavra::testing
