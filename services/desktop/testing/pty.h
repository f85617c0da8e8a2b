// A child on the slave side of a new pseudo-terminal, for tests of what the
// program writes to a terminal: everything it writes there is collected from
// the master side.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/process.h"

namespace kavra::testing {

class PtyChild {
 public:
  PtyChild(const std::vector<std::string>& argv, const ProcessOptions& opts, int columns = 120);
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  // Reads what is there for up to `wait`; false once every end of the slave
  // side is closed.
  bool pump(std::chrono::milliseconds wait);
  // Reads until `text` has appeared or `limit` has passed.
  bool waitFor(const std::string& text, std::chrono::seconds limit);
  // Reads to the end; the exit status, or 128 + signal.
  int finish();
  void signal(int sig);
  const std::string& out() const { return out_; }
  // When each redraw of a live line (a carriage return and an escape) came.
  const std::vector<std::chrono::steady_clock::time_point>& draws() const { return draws_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool done_ = false;
  std::string out_;
  std::vector<std::chrono::steady_clock::time_point> draws_;
};

// Runs `argv` on a terminal to its end (killed after a minute); what it
// wrote there is `out`.
ProcessResult runOnTerminal(const std::vector<std::string>& argv, const ProcessOptions& opts,
                            int columns = 200);

}  // namespace kavra::testing
