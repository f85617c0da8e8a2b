// Writing and reading the progress file of a pass under way.
#include "sync/store/progress_file.h"

#include <unistd.h>

#include <chrono>

#include "base/jsonio.h"
#include "base/jsonread.h"
#include "base/timeutil.h"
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
  (void)removeProgressFile(configPath_, written_);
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
    if (!writeProgressFile(configPath_, s.folderID, encodeProgressFile(::getpid(), now, s))) {
      written_ = s.folderID;
    }
  }
  drop();
}

std::string encodeProgressFile(int64_t pid, int64_t unixSeconds, const ProgressSnapshot& s) {
  return "{\"pid\":" + std::to_string(pid) + ",\"written\":" + std::to_string(unixSeconds) +
         ",\"progress\":" + encodeProgress(s) + "}";
}

std::string freshProgress(std::string_view fileText, int64_t nowUnixSeconds,
                          int64_t maxAgeSeconds) {
  if (fileText.empty()) return "";
  simdjson::dom::parser parser;
  auto doc = parseJson(parser, fileText);
  if (doc.err) return "";
  int64_t written = 0;
  simdjson::dom::element w, p;
  if (doc.value["written"].get(w) != simdjson::SUCCESS || readInt(w, "written", written)) return "";
  if (nowUnixSeconds - written >= maxAgeSeconds || written > nowUnixSeconds + 1) return "";
  if (doc.value["progress"].get(p) != simdjson::SUCCESS || !p.is_object()) return "";
  return simdjson::minify(p);
}

}  // namespace kavra
