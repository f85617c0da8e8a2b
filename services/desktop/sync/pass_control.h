// Stopping a sync pass part way: a pause given anywhere (another process,
// the window, the tray) or a second interrupt cuts the upload under way, and
// a new upload cap reaches it, both within a second or so.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "sync/net/http.h"
#include "sync/store/prefs.h"
#include "sync/warm.h"

namespace kavra {

// Why the pass under way was told to stop.
enum class StopReason : int { None, Paused, Interrupted };

// What a pass and its requests share: the live upload cap, the stop and
// its reason. Any thread may call any member.
class PassControl {
 public:
  TransferControl& transfer() { return transfer_; }
  // A pass begins: a stop meant for an earlier one is forgotten, except
  // an interrupt, which holds until the process ends.
  void begin();
  // Cuts the pass under way (and, while it is set, refuses new requests).
  void stop(StopReason reason);
  StopReason stopped() const { return static_cast<StopReason>(reason_.load()); }
  void setCap(int64_t bytesPerSecond) { transfer_.sendCap.store(bytesPerSecond); }

 private:
  TransferControl transfer_;
  std::atomic<int> reason_{static_cast<int>(StopReason::None)};
};

// While it lives, a thread looks at the preferences file about twice a
// second (one stat) and, when it was replaced or changed since `seen`, reads
// it and hands it to `changed`. A file that cannot be read is left alone:
// whoever reads it next reports it. `tick`, when given, is called each time
// the file is unchanged, so that what changes with the clock alone (the
// policy's cap hours) reaches the pass too.
class PrefsWatch {
 public:
  static constexpr auto kEvery = std::chrono::milliseconds(500);

  PrefsWatch(std::string path, std::optional<FileStamp> seen,
             std::function<void(const Preferences&)> changed, std::function<void()> tick = {});
  ~PrefsWatch();  // stops the thread and waits for it
  PrefsWatch(const PrefsWatch&) = delete;
  PrefsWatch& operator=(const PrefsWatch&) = delete;

 private:
  void loop(std::stop_token stop);

  const std::string path_;
  std::optional<FileStamp> seen_;
  const std::function<void(const Preferences&)> changed_;
  const std::function<void()> tick_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: started after everything it uses
};

}  // namespace kavra
