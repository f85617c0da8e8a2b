// Runs the real program (or any binary) as a child process for end-to-end tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kavra::testing {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output
  std::string err;  // standard error
};

struct ProcessOptions {
  std::map<std::string, std::string> env;  // set on top of the parent's environment
  std::vector<std::string> unsetEnv;
  std::string cwd;
};

// What a child runs: its arguments and its whole environment (the parent's
// with `opts` applied), made before the fork. After a fork in a process with
// threads (the in-process server's, the sanitizers') the child may make only
// async-signal-safe calls: another thread may have held the allocator's lock
// at the fork, and a setenv or a malloc in the child would wait for it
// forever. `exec` allocates nothing.
class ExecImage {
 public:
  ExecImage(const std::vector<std::string>& argv, const ProcessOptions& opts,
            const std::map<std::string, std::string>& defaults = {});
  // chdir to the options' folder when one is given, then execve; _exit(126)
  // or _exit(127) when either fails.
  [[noreturn]] void exec() const;

 private:
  std::vector<std::string> args_, env_;
  std::vector<char*> argp_, envp_;
  std::string cwd_;
};

// Runs `argv` to its end, capturing both streams.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& opts = {});

// Runs `binary` with `args` after the shell's `ulimit` options `limits`.
ProcessResult runLimited(const std::string& limits, const std::string& binary,
                         const std::vector<std::string>& args, const ProcessOptions& opts = {});

// A started child whose streams go to files; for signal tests.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const ProcessOptions& opts = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int sig);
  // Waits for the end; returns the same record as runProcess.
  ProcessResult wait();
  // Current content of standard error so far.
  std::string errSoFar() const;

 private:
  pid_t pid_ = -1;
  std::string outPath_, errPath_;
  bool waited_ = false;
};

// Polls `done` every 20 ms until it holds or `limit` has passed; says
// whether it held.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace kavra::testing
