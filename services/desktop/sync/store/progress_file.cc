// Writing and reading the progress file of a pass under way.
#include "sync/store/progress_file.h"

#include <unistd.h>

#include <chrono>

#include "base/jsonio.h"
#include "base/jsonread.h"
#include "base/timeutil.h"
#include "base/visible.h"
#include "sync/store/config_files.h"

namespace kavra {

namespace {

constexpr auto kEvery = std::chrono::seconds(1);

}  // namespace

ProgressFile::ProgressFile(Progress& progress, std::string configPath)
    : progress_(progress), configPath_(std::move(configPath)) {
  thread_ = std::thread([this] { loop(); });
}

ProgressFile::~ProgressFile() {
  {
    MutexLock lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  progress_.poke();
  thread_.join();
}

void ProgressFile::drop() {
  if (written_.empty()) return;
  (void)removeFolderFile(configPath_, kProgressFile, written_);
  written_.clear();
}

void ProgressFile::loop() {
  for (;;) {
    const uint64_t seen = progress_.generation();
    {
      MutexLock lock(mu_);
      if (stop_) break;
    }
    if (!progress_.snapshot().active()) {
      drop();
      progress_.waitGeneration(seen);
      continue;
    }
    // A pass is under way: a file only once it has lasted a moment.
    {
      MutexLock lock(mu_);
      const auto deadline = std::chrono::steady_clock::now() + kEvery;
      while (!stop_ && wake_.wait_until(mu_, deadline) == std::cv_status::no_timeout) {
      }
      if (stop_) break;
    }
    ProgressSnapshot s = progress_.snapshot();
    if (!s.active()) continue;
    if (!written_.empty() && written_ != s.folderID) drop();
    const int64_t now = wallNow().sec;
    // Only of use while this process lives: never waited on to reach the disk.
    if (!writeFolderFile(configPath_, kProgressFile, s.folderID,
                         encodeProgressFile(::getpid(), now, s), Durability::Volatile)) {
      written_ = s.folderID;
    }
  }
  drop();
}

std::string encodeProgressFile(int64_t pid, int64_t unixSeconds, const ProgressSnapshot& s) {
  return "{\"pid\":" + std::to_string(pid) + ",\"written\":" + std::to_string(unixSeconds) +
         ",\"progress\":" + encodeProgress(s) + "}";
}

namespace {

// The largest count or size a progress record may hold (2^62 bytes).
constexpr int64_t kMaxFigure = int64_t{1} << 62;

// Whether `p` is a record as encodeProgress writes it: a phase of ours with
// its own text, counts in range, texts that print inert. A record that is
// not is a damaged file.
bool wellFormed(simdjson::dom::element p) {
  std::string_view key, text, figures;
  if (p["phase"].get(key) != simdjson::SUCCESS || p["phase_text"].get(text) != simdjson::SUCCESS) {
    return false;
  }
  bool known = false;
  for (int i = 0; i <= static_cast<int>(Phase::Waiting); ++i) {
    if (phaseKey(static_cast<Phase>(i)) == key) known = phaseText(static_cast<Phase>(i)) == text;
  }
  if (!known) return false;
  for (const char* count :
       {"hash_files", "hash_files_total", "hash_bytes", "hash_bytes_total", "send_files",
        "send_files_total", "send_bytes", "send_bytes_total", "rate", "eta"}) {
    simdjson::dom::element v;
    if (p[count].get(v) != simdjson::SUCCESS) continue;
    int64_t n = 0;
    if (readInt(v, count, n)) return false;
    const int64_t least = std::string_view(count) == "eta" ? -1 : 0;
    if (n < least || n > kMaxFigure) return false;
  }
  if (p["figures"].get(figures) == simdjson::SUCCESS && terminalText(figures) != figures) {
    return false;
  }
  return true;
}

}  // namespace

std::string freshProgress(std::string_view fileText, int64_t nowUnixSeconds,
                          int64_t maxAgeSeconds) {
  if (fileText.empty()) return "";
  simdjson::dom::parser parser;
  auto doc = parseJson(parser, fileText);
  if (doc.err) return "";
  int64_t written = 0;
  simdjson::dom::element w, p;
  if (doc.value["written"].get(w) != simdjson::SUCCESS || readInt(w, "written", written)) return "";
  // Checked: a time far in the past or future is a damaged file, never one
  // that looks current forever.
  int64_t age = 0;
  if (__builtin_sub_overflow(nowUnixSeconds, written, &age)) return "";
  if (age >= maxAgeSeconds || age < -1) return "";
  if (doc.value["progress"].get(p) != simdjson::SUCCESS || !p.is_object()) return "";
  if (!wellFormed(p)) return "";
  return simdjson::minify(p);
}

std::string folderProgress(const std::string& configPath, const std::string& folderID,
                           int64_t nowUnixSeconds, int64_t ownPid) {
  const std::string text = loadFolderFile(configPath, kProgressFile, folderID);
  if (ownPid != 0 && !text.empty()) {
    simdjson::dom::parser parser;
    auto doc = parseJson(parser, text);
    int64_t pid = 0;
    simdjson::dom::element p;
    if (!doc.err && doc.value["pid"].get(p) == simdjson::SUCCESS && !readInt(p, "pid", pid) &&
        pid == ownPid) {
      return "";
    }
  }
  return freshProgress(text, nowUnixSeconds, kProgressMaxAge);
}

}  // namespace kavra
