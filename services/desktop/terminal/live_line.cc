// The live progress line of `once` and `run` on a terminal.
#include "terminal/live_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "base/files.h"
#include "base/logline.h"
#include "base/translate.h"
#include "base/utf8.h"
#include "base/visible.h"

namespace kavra {

namespace {

constexpr auto kEvery = std::chrono::milliseconds(250);  // four times a second at most

size_t terminalWidth(int fd) {
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// The characters of a text, whole UTF-8 sequences each.
std::vector<std::string_view> runes(std::string_view text) {
  std::vector<std::string_view> out;
  for (size_t at = 0; at < text.size();) {
    size_t n = std::max<size_t>(1, decodeRune(text.substr(at)).second);
    out.push_back(text.substr(at, n));
    at += n;
  }
  return out;
}

// `text` in at most `room` characters: the middle left out for "…", so that
// the start of a path and the file's own name stay.
std::string shortenMiddle(std::string_view text, size_t room) {
  std::vector<std::string_view> r = runes(text);
  if (r.size() <= room) return std::string(text);
  const size_t tail = (room - 1) / 2, head = room - 1 - tail;
  std::string out;
  for (size_t i = 0; i < head; ++i) out += r[i];
  out += "…";
  for (size_t i = r.size() - tail; i < r.size(); ++i) out += r[i];
  return out;
}

// The shortest name worth showing.
constexpr size_t kMinName = 12;

}  // namespace

std::string liveText(const ProgressSnapshot& s, size_t width) {
  if (!s.active()) return "";
  std::string text = terminalText(s.folderName) + " · " + tr(std::string(phaseText(s.phase)));
  std::string figures = progressFigures(s);
  // The figures' one word ("1/4 dosya · …") in the chosen language.
  if (const std::string files = tr(std::string("dosya")); files != "dosya") {
    if (size_t at = figures.find(" dosya"); at != std::string::npos) {
      figures.replace(at + 1, std::string_view("dosya").size(), files);
    }
  }
  if (!figures.empty()) text += " · " + figures;
  // The file being sent, last, in what room the line has left.
  if (s.phase == Phase::Uploading && !s.current.empty()) {
    const size_t used = runes(text).size() + 3;  // and " · "
    if (width > used + kMinName) {
      text += " · " + shortenMiddle(visibleControls(s.current), width - 1 - used);
    }
  }
  // Cut to the width, whole characters only, leaving the last column free
  // so that the cursor never wraps.
  size_t chars = 0, at = 0;
  while (at < text.size()) {
    if (chars + 1 >= width) {
      text.resize(at);
      break;
    }
    at += std::max<size_t>(1, decodeRune(std::string_view(text).substr(at)).second);
    ++chars;
  }
  return text;
}

LiveLine::LiveLine(Progress& progress, int fd)
    : progress_(progress), fd_(fd), enabled_(::isatty(fd) == 1) {
  if (enabled_) thread_ = std::thread([this] { loop(); });
}

LiveLine::~LiveLine() {
  if (!enabled_) return;
  {
    MutexLock lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  progress_.poke();
  thread_.join();
  MutexLock lock(mu_);
  eraseLocked();
}

void LiveLine::eraseLocked() {
  if (shown_.empty()) return;
  (void)writeAll(fd_, "\r\033[K", "stderr");
  shown_.clear();
}

void LiveLine::log(std::string_view message) {
  MutexLock lock(mu_);
  eraseLocked();
  logLine(message);
}

void LiveLine::say(std::string_view text) {
  if (!enabled_) return;
  MutexLock lock(mu_);
  eraseLocked();
  std::string line(text);
  line += '\n';
  (void)writeAll(fd_, line, "stderr");
}

void LiveLine::loop() {
  for (;;) {
    const uint64_t seen = progress_.generation();
    ProgressSnapshot s = progress_.snapshot();
    {
      MutexLock lock(mu_);
      if (stop_) return;
      const std::string text = liveText(s, terminalWidth(fd_));
      if (text.empty()) {
        eraseLocked();
      } else if (text != shown_) {
        (void)writeAll(fd_, "\r\033[K" + text, "stderr");
        shown_ = text;
      }
      if (!text.empty()) {
        const auto deadline = std::chrono::steady_clock::now() + kEvery;
        while (!stop_ && wake_.wait_until(mu_, deadline) == std::cv_status::no_timeout) {
        }
        if (stop_) return;
        continue;
      }
    }
    // No pass under way: sleep until a phase changes.
    progress_.waitGeneration(seen);
  }
}

}  // namespace kavra
