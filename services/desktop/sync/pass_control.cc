// The stop of a pass under way and the watch on the preferences file.
#include "sync/pass_control.h"

namespace kavra {

void PassControl::begin() {
  int paused = static_cast<int>(StopReason::Paused);
  // Only a pause's stop is cleared; an interrupt stays.
  if (reason_.compare_exchange_strong(paused, static_cast<int>(StopReason::None))) {
    transfer_.stop.store(false);
  }
}

void PassControl::stop(StopReason reason) {
  int none = static_cast<int>(StopReason::None);
  if (!reason_.compare_exchange_strong(none, static_cast<int>(reason)) &&
      reason == StopReason::Interrupted) {
    reason_.store(static_cast<int>(reason));  // an interrupt outranks a pause
  }
  transfer_.stop.store(true);
}

PrefsWatch::PrefsWatch(std::string path, std::optional<FileStamp> seen,
                       std::function<void(const Preferences&)> changed, std::function<void()> tick)
    : path_(std::move(path)),
      seen_(std::move(seen)),
      changed_(std::move(changed)),
      tick_(std::move(tick)),
      thread_([this](std::stop_token stop) { loop(stop); }) {}

PrefsWatch::~PrefsWatch() {
  thread_.request_stop();
  thread_.join();
}

void PrefsWatch::loop(std::stop_token stop) {
  for (;;) {
    {
      std::unique_lock lock(mu_);
      wake_.wait_for(lock, stop, kEvery, [] { return false; });
    }
    if (stop.stop_requested()) return;
    std::optional<FileStamp> now = stampOf(path_);
    if (now == seen_) {
      if (tick_) tick_();
      continue;
    }
    seen_ = now;
    auto loaded = loadPreferences(path_);
    if (!loaded.err) changed_(loaded.value);
  }
}

}  // namespace kavra
