// The progress of a pass: phases, counters, snapshots and their figures.
#include "sync/store/progress.h"

#include <array>
#include <chrono>
#include <cstdio>

#include "base/jsonio.h"

namespace kavra {

namespace {

struct PhaseName {
  std::string_view key;
  std::string_view text;
};

// Indexed by the number of the Phase, so the order must follow the enum exactly: Uploading is 4
// and finds "uploading". A new phase needs its entry at the same position and a larger array size.
constexpr std::array<PhaseName, 8> kPhases{{
    {"idle", "Bekliyor"},
    {"walking", "Taranıyor"},
    {"hashing", "İnceleniyor"},
    {"manifest", "Liste gönderiliyor"},
    {"uploading", "Gönderiliyor"},
    {"closing", "Tamamlanıyor"},
    {"writing_state", "Kaydediliyor"},
    {"waiting", "Sıradaki turu bekliyor"},
}};

// The steady clock, so that setting the wall clock cannot distort the time a phase has taken.
int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Before this much of a phase has passed, a rate says little.
constexpr int64_t kRateAfterNanos = 1'000'000'000;

}  // namespace

// There is no range check here or in phaseText: `p` must be one of the enumerators.
std::string_view phaseKey(Phase p) { return kPhases[static_cast<size_t>(p)].key; }
std::string_view phaseText(Phase p) { return kPhases[static_cast<size_t>(p)].text; }

bool ProgressSnapshot::sameAs(const ProgressSnapshot& o) const {
  return phase == o.phase && folderID == o.folderID && current == o.current &&
         hashFiles == o.hashFiles && hashFilesTotal == o.hashFilesTotal &&
         hashBytes == o.hashBytes && hashBytesTotal == o.hashBytesTotal &&
         sendFiles == o.sendFiles && sendFilesTotal == o.sendFilesTotal &&
         sendBytes == o.sendBytes && sendBytesTotal == o.sendBytesTotal;
}

// setPhase comes last on purpose: a reader that sees the phase stored here also sees the new
// folder's names and the zeroed counters, not those of the pass before.
void Progress::beginFolder(std::string_view id, std::string_view name) {
  {
    std::scoped_lock lock(names_);
    folderID_ = id;
    folderName_ = name;
    current_.clear();
  }
  for (auto* c : {&hashFiles_, &hashFilesTotal_, &hashBytes_, &hashBytesTotal_, &sendFiles_,
                  &sendFilesTotal_, &sendBytes_, &sendBytesTotal_}) {
    c->store(0, std::memory_order_relaxed);
  }
  setPhase(Phase::Walking);
}

// The start time is stored before the phase, whose release store pairs with the acquire in
// snapshot(); otherwise a reader could measure the new phase from the old start. The generation
// moves last, so a woken reader finds the new phase in place.
void Progress::setPhase(Phase p) {
  phaseStart_.store(steadyNanos(), std::memory_order_relaxed);
  phase_.store(static_cast<int>(p), std::memory_order_release);
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
}

void Progress::poke() {
  // The number has to change: an atomic wait compares the value again on waking and would sleep on
  // after a bare notify.
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
}

void Progress::planUpload(int64_t files, int64_t bytes) {
  sendFilesTotal_.store(files, std::memory_order_relaxed);
  sendBytesTotal_.store(bytes, std::memory_order_relaxed);
}

void Progress::startFile(std::string_view path) {
  std::scoped_lock lock(names_);
  current_ = path;
}

void Progress::fileDone(int64_t size, int64_t sentOfIt) {
  // With a size of 1,000 and 400 bytes sent, the total drops by 600. The sent bytes themselves are
  // counted through addSent, not here.
  if (sentOfIt < size) sendBytesTotal_.fetch_sub(size - sentOfIt, std::memory_order_relaxed);
  sendFiles_.fetch_add(1, std::memory_order_relaxed);
}

// The counters are loaded one after another while the pass may be running, so they can stem from
// slightly different moments.
ProgressSnapshot Progress::snapshot() const {
  ProgressSnapshot s;
  s.phase = static_cast<Phase>(phase_.load(std::memory_order_acquire));
  {
    std::scoped_lock lock(names_);
    s.folderID = folderID_;
    s.folderName = folderName_;
    // Outside the upload the name is left empty, so the last file sent does not linger in later
    // phases.
    if (s.phase == Phase::Uploading) s.current = current_;
  }
  s.hashFiles = hashFiles_.load(std::memory_order_relaxed);
  s.hashFilesTotal = hashFilesTotal_.load(std::memory_order_relaxed);
  s.hashBytes = hashBytes_.load(std::memory_order_relaxed);
  s.hashBytesTotal = hashBytesTotal_.load(std::memory_order_relaxed);
  s.sendFiles = sendFiles_.load(std::memory_order_relaxed);
  s.sendFilesTotal = sendFilesTotal_.load(std::memory_order_relaxed);
  s.sendBytes = sendBytes_.load(std::memory_order_relaxed);
  s.sendBytesTotal = sendBytesTotal_.load(std::memory_order_relaxed);

  const bool sending = s.phase == Phase::Uploading;
  const bool hashing = s.phase == Phase::Walking || s.phase == Phase::Hashing;
  if (sending || hashing) {
    const int64_t elapsed = steadyNanos() - phaseStart_.load(std::memory_order_relaxed);
    const int64_t done = sending ? s.sendBytes : s.hashBytes;
    const int64_t total = sending ? s.sendBytesTotal : s.hashBytesTotal;
    if (elapsed >= kRateAfterNanos && done > 0) {
      // Computed in double because done * 1e9 would overflow an int64_t beyond about 9.2 GB.
      s.rate = static_cast<int64_t>(static_cast<double>(done) * 1e9 / static_cast<double>(elapsed));
      // While walking the total still grows: no estimate yet.
      if (s.rate > 0 && s.phase != Phase::Walking && total >= done) {
        // Rounded up: 10 bytes left at 4 a second give 3 seconds. If the total is below what is
        // done, the estimate stays -1.
        s.eta = (total - done + s.rate - 1) / s.rate;
      }
    }
  }
  return s;
}

std::string groupedCount(int64_t n) {
  // The magnitude unsigned: -INT64_MIN does not fit an int64_t.
  const uint64_t mag = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string digits = std::to_string(mag);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A point goes in where the digits still to come are a multiple of three: "2000" gets one
    // before its second digit. The test on `i` keeps "412" from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back('.');
    out.push_back(digits[i]);
  }
  return n < 0 ? "-" + out : out;
}

namespace {

const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};

size_t unitOf(int64_t n) {
  size_t u = 0;
  // Steps of 1000, stopping at the last unit, so very large sizes stay in TB.
  for (double v = static_cast<double>(n); v >= 1000 && u + 1 < std::size(kUnits); v /= 1000) ++u;
  return u;
}

// `n` in unit `u`, one decimal (with a comma) below 10, without the unit.
std::string scaled(int64_t n, size_t u) {
  double v = static_cast<double>(n);
  for (size_t i = 0; i < u; ++i) v /= 1000;
  char buf[32];
  std::snprintf(buf, sizeof buf, u == 0 || v >= 10 || v == 0 ? "%.0f" : "%.1f", v);
  // printf takes its decimal sign from the locale; a point becomes the Turkish comma, and a comma
  // already there stays.
  for (char* c = buf; *c; ++c) {
    if (*c == '.') *c = ',';
  }
  return buf;
}

}  // namespace

std::string humanBytes(int64_t n) {
  size_t u = unitOf(n);
  return scaled(n, u) + " " + kUnits[u];
}

namespace {

// Seconds never show below 1, and minutes are rounded up, so 61 seconds read "~2 dk". From an hour
// on, the leftover seconds are dropped.
std::string humanDuration(int64_t seconds) {
  if (seconds < 60) return "~" + std::to_string(std::max<int64_t>(seconds, 1)) + " sn";
  if (seconds < 3600) return "~" + std::to_string((seconds + 59) / 60) + " dk";
  return "~" + std::to_string(seconds / 3600) + " sa " + std::to_string(seconds % 3600 / 60) +
         " dk";
}

}  // namespace

std::string progressFigures(const ProgressSnapshot& s) {
  // Closing still shows the upload's counts, but snapshot() gives it no rate or estimate, so those
  // parts fall away.
  const bool sending = s.phase == Phase::Uploading || s.phase == Phase::Closing;
  const bool hashing = s.phase == Phase::Walking || s.phase == Phase::Hashing;
  if (!sending && !hashing) return "";
  const int64_t files = sending ? s.sendFiles : s.hashFiles;
  const int64_t filesTotal = sending ? s.sendFilesTotal : s.hashFilesTotal;
  const int64_t bytes = sending ? s.sendBytes : s.hashBytes;
  const int64_t bytesTotal = sending ? s.sendBytesTotal : s.hashBytesTotal;
  if (filesTotal == 0) return "";
  // The done part is scaled in the total's unit, which is then written only once: 500,000 of
  // 500,000,000 bytes reads "0,5/500 MB".
  std::string out = groupedCount(files) + "/" + groupedCount(filesTotal) + " dosya · " +
                    scaled(bytes, unitOf(bytesTotal)) + "/" + humanBytes(bytesTotal);
  if (s.rate > 0) out += " · " + humanBytes(s.rate) + "/sn";
  if (s.eta >= 0) out += " · " + humanDuration(s.eta);
  return out;
}

// Unknown values are written as they stand, rate 0 and eta -1, while "figures" carries the
// finished text, so a reader need not repeat the formatting.
std::string encodeProgress(const ProgressSnapshot& s) {
  JsonWriter w;
  w.beginObject();
  w.key("phase").string(phaseKey(s.phase));
  w.key("phase_text").string(phaseText(s.phase));
  w.key("folder_id").string(s.folderID);
  w.key("folder").string(s.folderName);
  w.key("current").string(s.current);
  w.key("hash_files").integer(s.hashFiles);
  w.key("hash_files_total").integer(s.hashFilesTotal);
  w.key("hash_bytes").integer(s.hashBytes);
  w.key("hash_bytes_total").integer(s.hashBytesTotal);
  w.key("send_files").integer(s.sendFiles);
  w.key("send_files_total").integer(s.sendFilesTotal);
  w.key("send_bytes").integer(s.sendBytes);
  w.key("send_bytes_total").integer(s.sendBytesTotal);
  w.key("rate").integer(s.rate);
  w.key("eta").integer(s.eta);
  w.key("figures").string(progressFigures(s));
  w.endObject();
  return w.take();
}

}  // namespace kavra
