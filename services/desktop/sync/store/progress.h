// What a sync pass is doing right now, for the terminal line, the window and
// the status of another process. The pass only stores relaxed atomics (and,
// once per uploaded file, its name); readers take a snapshot whenever they
// like and compare it with their last one to tell whether anything moved.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace kavra {

enum class Phase : int {
  Idle,          // no pass has started
  Walking,       // listing the folder (files are hashed meanwhile)
  Hashing,       // the walk is done, the last contents are being hashed
  Manifest,      // sending the list
  Uploading,     // sending the files the server asked for
  Closing,       // the closing sync call
  WritingState,  // writing the state file
  Waiting,       // the pass is over; waiting for the next one
};

// "walking", "hashing", … for the machine-readable forms.
std::string_view phaseKey(Phase p);
// The phase in Turkish, as the terminal line and the window show it.
std::string_view phaseText(Phase p);

struct ProgressSnapshot {
  Phase phase = Phase::Idle;
  std::string folderID;
  std::string folderName;
  std::string current;  // the file being uploaded
  int64_t hashFiles = 0, hashFilesTotal = 0, hashBytes = 0, hashBytesTotal = 0;
  int64_t sendFiles = 0, sendFilesTotal = 0, sendBytes = 0, sendBytesTotal = 0;
  int64_t rate = 0;  // bytes a second in the phase under way; 0 while unknown
  int64_t eta = -1;  // seconds left in the phase under way; -1 while unknown

  // A pass is under way.
  bool active() const { return phase != Phase::Idle && phase != Phase::Waiting; }
  // The same figures (rate and estimate aside, which move with the clock).
  bool sameAs(const ProgressSnapshot& o) const;
};

class Progress {
 public:
  // The pass's side. Phase changes and file names are rare; the counters
  // are called per file or per block and cost one relaxed atomic add.
  void beginFolder(std::string_view id, std::string_view name);
  void setPhase(Phase p);
  void addHashPlanned(int64_t bytes) {
    hashFilesTotal_.fetch_add(1, std::memory_order_relaxed);
    hashBytesTotal_.fetch_add(bytes, std::memory_order_relaxed);
  }
  void addHashed(int64_t bytes) {
    hashFiles_.fetch_add(1, std::memory_order_relaxed);
    hashBytes_.fetch_add(bytes, std::memory_order_relaxed);
  }
  // Takes back hashing counted by a scan that was given up and made again
  // from the start: so many files and bytes planned, and hashed.
  void takeBackHashing(int64_t plannedFiles, int64_t plannedBytes, int64_t hashedFiles,
                       int64_t hashedBytes) {
    hashFilesTotal_.fetch_sub(plannedFiles, std::memory_order_relaxed);
    hashBytesTotal_.fetch_sub(plannedBytes, std::memory_order_relaxed);
    hashFiles_.fetch_sub(hashedFiles, std::memory_order_relaxed);
    hashBytes_.fetch_sub(hashedBytes, std::memory_order_relaxed);
  }
  void planUpload(int64_t files, int64_t bytes);
  void startFile(std::string_view path);
  void addSent(int64_t bytes) { sendBytes_.fetch_add(bytes, std::memory_order_relaxed); }
  int64_t snapshotSent() const { return sendBytes_.load(std::memory_order_relaxed); }
  // A wanted file is done with (sent or not): the bytes it did not send
  // leave the total so that the bar still reaches its end.
  void fileDone(int64_t size, int64_t sentOfIt);

  // The readers' side; any thread.
  ProgressSnapshot snapshot() const;
  // A number that changes with every phase change (rare): a reader that
  // sleeps while no pass runs waits on it.
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  // Blocks until generation() differs from `seen`.
  void waitGeneration(uint64_t seen) const { generation_.wait(seen, std::memory_order_acquire); }
  // Wakes every waitGeneration without a change of phase (to stop a reader).
  void poke();

 private:
  std::atomic<int> phase_{static_cast<int>(Phase::Idle)};
  std::atomic<int64_t> phaseStart_{0};  // steady clock, nanoseconds
  std::atomic<int64_t> hashFiles_{0}, hashFilesTotal_{0}, hashBytes_{0}, hashBytesTotal_{0};
  std::atomic<int64_t> sendFiles_{0}, sendFilesTotal_{0}, sendBytes_{0}, sendBytesTotal_{0};
  std::atomic<uint64_t> generation_{0};
  mutable std::mutex names_;  // guards the three texts below
  std::string folderID_, folderName_, current_;
};

// "412/2.000 dosya · 120/500 MB · 4,2 MB/sn · ~1 dk": the figures of the
// phase under way in Turkish notation, parts left out while unknown.
std::string progressFigures(const ProgressSnapshot& s);
// Sizes as the figures show them: "830 B", "12 KB", "120 MB", "1,5 GB".
std::string humanBytes(int64_t n);
// A count with points between thousands: "2.000".
std::string groupedCount(int64_t n);

// The snapshot as a compact JSON object (the machine-readable status, the
// page and the progress file of a running process use it).
std::string encodeProgress(const ProgressSnapshot& s);

}  // namespace kavra
