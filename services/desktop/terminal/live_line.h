// One live line on a terminal's standard error: what the pass under way is
// doing, redrawn at most four times a second and erased before every log
// line, so that the log reads as it always does. Nothing at all is written
// when standard error is not a terminal.
#pragma once

#include <condition_variable>
#include <string>
#include <string_view>
#include <thread>

#include "base/mutex.h"
#include "sync/store/progress.h"

namespace kavra {

class LiveLine {
 public:
  // Draws only when `fd` is a terminal.
  explicit LiveLine(Progress& progress, int fd);
  ~LiveLine();  // erases the line
  LiveLine(const LiveLine&) = delete;
  LiveLine& operator=(const LiveLine&) = delete;

  bool enabled() const { return enabled_; }
  // Writes one log line (logLine), the live line erased first.
  void log(std::string_view message);
  // Writes `text` and a line break on the terminal, the live line erased
  // first; nothing when not enabled.
  void say(std::string_view text);

 private:
  void loop() EXCLUDES(mu_);
  void eraseLocked() REQUIRES(mu_);

  Progress& progress_;
  const int fd_;
  const bool enabled_;
  Mutex mu_;
  std::condition_variable_any wake_;
  bool stop_ GUARDED_BY(mu_) = false;
  std::string shown_ GUARDED_BY(mu_);  // the line on screen, "" when none
  std::thread thread_;
};

// The live line's text for a snapshot, at most `width` characters: the
// folder, the phase and the figures. "" when no pass is under way.
std::string liveText(const ProgressSnapshot& s, size_t width);

}  // namespace kavra
