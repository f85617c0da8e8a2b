// The pass loop, its wake-ups and its holds.
#include "sync/pass_loop.h"

#include <algorithm>
#include <optional>
#include <string>

#include "sync/agent.h"

namespace kavra {

std::shared_ptr<void> PassLoop::holdSleepForChunk() {
  // Once the machine is going to sleep, no new delay: the chunk under way
  // was the last one waited for.
  if (sleeping_.load()) return nullptr;
  return SleepDelay::take("Kavra'ya bir dosya parçası gönderiliyor");
}

void PassLoop::alive() {
  if (!agent_.OnAlive || agent_.AliveEvery.count() <= 0) return;
  const int64_t now =
      std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  int64_t last = aliveAt_.load();
  // One caller per period wins; the others see the new time.
  if (now - last < agent_.AliveEvery.count() || !aliveAt_.compare_exchange_strong(last, now))
    return;
  agent_.OnAlive();
}

Hold PassLoop::holdNow(const SystemWatch& watch) {
  const NetworkState network = watch.network();
  // The preferences are read only when metering could matter.
  return holdFor(network, network.online && network.metered && agent_.preferences().PauseOnMetered);
}

void PassLoop::noteHold(Hold hold) {
  const Hold was = static_cast<Hold>(hold_.exchange(static_cast<int>(hold)));
  if (was == hold) return;
  logf(hold != Hold::None ? holdBeginLine(hold) : holdEndLine(was));
  if (agent_.OnPass) agent_.OnPass(PassEvent::Held);
}

void PassLoop::wakeRun() {
  {
    std::scoped_lock lock(runMu_);
    runPoked_ = true;
  }
  runWake_.notify_all();
}

void PassLoop::recheckHold() {
  std::scoped_lock lock(watchMu_);
  if (const SystemWatch* watch = watch_.load(); watch && holdNow(*watch) != hold()) wakeRun();
}

void PassLoop::onSystem(SystemEvent event, const SystemWatch& watch) {
  switch (event) {
    case SystemEvent::Sleeping:
      sleeping_ = true;
      return;
    case SystemEvent::Woke:
      // Awake again: a pass at once, the network may have changed meanwhile.
      sleeping_ = false;
      wakeRun();
      return;
    case SystemEvent::NetworkChanged:
      // The loop decides again at once when the hold would change: a pass
      // as soon as the network is back, the state shown as soon as it goes.
      if (holdNow(watch) != hold()) wakeRun();
      return;
  }
}

bool PassLoop::syncSoon() {
  {
    std::scoped_lock lock(runMu_);
    if (!looping_) return false;
    runPoked_ = true;
  }
  runWake_.notify_all();
  return true;
}

void PassLoop::run(std::stop_token stop, Duration interval) {
  {
    std::scoped_lock lock(runMu_);
    looping_ = true;
  }
  struct EndLoop {
    PassLoop& loop;
    ~EndLoop() {
      std::scoped_lock lock(loop.runMu_);
      loop.looping_ = false;
    }
  } endLoop{*this};
  // The preferences file as the last pass saw it: a change while the loop
  // waits (`resume` in another process, above all) starts a pass at once.
  const std::string prefsPath = preferencesPath(agent_.ConfigPath);
  std::optional<FileStamp> prefsSeen;
  // The network and sleep, watched while the loop runs; without a system
  // bus or its services nothing is ever held.
  SystemWatch watch([this](SystemEvent e) {
    // Events before the watch is in place are covered by the loop's first look.
    if (const SystemWatch* w = watch_.load()) onSystem(e, *w);
  });
  watch_ = &watch;
  struct EndHold {
    PassLoop& loop;
    ~EndHold() {
      {
        std::scoped_lock lock(loop.watchMu_);
        loop.watch_ = nullptr;
      }
      loop.hold_ = static_cast<int>(Hold::None);
    }
  } endHold{*this};
  for (;;) {
    alive();
    {
      std::scoped_lock lock(runMu_);
      runPoked_ = false;
    }
    prefsSeen = stampOf(prefsPath);
    // Offline or held by metering: no pass, so no failure, nothing counted.
    const Hold held = holdNow(watch);
    noteHold(held);
    if (held == Hold::None) {
      if (Error err = agent_.Once()) logf(kPassFailed, err);
    }
    alive();
    std::unique_lock lock(runMu_);
    if (interval.count() > 0) {
      // The wait is cut into slices no longer than AliveEvery, each ending
      // with a proof of life; the network's return or a wake ends it.
      const auto until = std::chrono::steady_clock::now() + interval;
      while (!stop.stop_requested() && !runPoked_) {
        auto slice = until - std::chrono::steady_clock::now();
        if (slice <= Duration(0)) break;
        if (agent_.AliveEvery.count() > 0 && agent_.OnAlive)
          slice = std::min<Duration>(slice, agent_.AliveEvery);
        slice = std::min<Duration>(slice, kPrefsLook);
        runWake_.wait_for(lock, stop, slice, [this] { return runPoked_; });
        alive();
        if (stampOf(prefsPath) != prefsSeen) break;
      }
    }
    if (stop.stop_requested()) return;
  }
}

}  // namespace kavra
