/*
 * Runs a program on a new pseudo-terminal and gathers what it writes there. The constructor forks
 * with an ExecImage made beforehand; from then on pump does all the reading, adding to the
 * collected text and the redraw times. waitFor, finish and runOnTerminal are loops around pump, so
 * output is taken in only while one of them or the caller is pumping. finish reaps the child, and
 * the destructor kills and reaps one that was not finished.
 */
#include "testing/pty.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kavra::testing {

using namespace std::chrono_literals;

PtyChild::PtyChild(const std::vector<std::string>& argv, const ProcessOptions& opts, int columns) {
  struct winsize ws {};
  ws.ws_col = static_cast<unsigned short>(columns);
  ws.ws_row = 30;
  const ExecImage image(argv, opts);
  // The child gets the slave side as its controlling terminal and its standard streams; the parent
  // keeps the master.
  pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ == 0) image.exec();
}

PtyChild::~PtyChild() {
  if (pid_ > 0 && !done_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

bool PtyChild::pump(std::chrono::milliseconds wait) {
  if (master_ < 0) return false;
  struct pollfd p {
    master_, POLLIN, 0
  };
  // A timeout with nothing to read still returns true: the terminal is open, merely quiet.
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
  char buf[4096];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;  // EIO: every end of the slave side is closed
  auto now = std::chrono::steady_clock::now();
  for (ssize_t i = 0; i + 1 < n; ++i) {
    if (buf[i] == '\r' && buf[i + 1] == '\033') draws_.push_back(now);
  }
  out_.append(buf, static_cast<size_t>(n));
  return true;
}

bool PtyChild::waitFor(const std::string& text, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  // Searches everything collected since the start, so text that came before this call matches at
  // once.
  while (out_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Once the slave side is closed pump returns without waiting, and the sleep keeps this loop
    // from spinning.
    if (!pump(50ms)) ::usleep(50'000);
  }
  return true;
}

int PtyChild::finish() {
  if (pid_ <= 0) return -1;
  int status = 0;
  for (;;) {
    // Keeps reading while it waits, since a child blocked on a full terminal buffer could not
    // exit.
    if (!pump(50ms)) ::usleep(20'000);
    if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
  }
  // Picks up output written just before the exit and still buffered in the terminal.
  for (int i = 0; i < 5; ++i) pump(20ms);
  // The pid is reaped and may be reused, so the destructor must not kill it.
  done_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void PtyChild::signal(int sig) { ::kill(pid_, sig); }

ProcessResult runOnTerminal(const std::vector<std::string>& argv, const ProcessOptions& opts,
                            int columns) {
  PtyChild child(argv, opts, columns);
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (child.pump(100ms)) {
    if (std::chrono::steady_clock::now() > end) {
      // finish then reaps the killed child and reports 128 + 9 = 137.
      child.signal(SIGKILL);
      break;
    }
  }
  // err stays empty, because both output streams go to the one terminal.
  ProcessResult r;
  r.status = child.finish();
  r.out = child.out();
  return r;
}

}  // namespace kavra::testing
