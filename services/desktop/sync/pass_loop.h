// The pass loop of a long-running agent: a pass every interval, sooner when
// asked or when the preferences change, none while the network is away or
// metered (sync/hold.h); the machine's sleep delayed for an upload chunk;
// the proof of life for a watchdog.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>

#include "base/timeutil.h"
#include "platform/system_bus.h"
#include "sync/agent_part.h"
#include "sync/hold.h"

namespace kavra {

// Agent::Run, SyncSoon, hold and recheckHold; any thread may call the
// public members.
class PassLoop : AgentPart {
 public:
  explicit PassLoop(Agent& agent) : AgentPart(agent) {}

  // How often the wait looks at the preferences file (one stat).
  static constexpr Duration kPrefsLook = std::chrono::milliseconds(500);

  // Passes (Agent::Once) until `stop` is requested; see Agent::Run.
  void run(std::stop_token stop, Duration interval);
  // See Agent::SyncSoon.
  bool syncSoon();
  Hold hold() const { return static_cast<Hold>(hold_.load()); }
  // See Agent::recheckHold.
  void recheckHold();
  // Calls the agent's OnAlive when its AliveEvery has passed since the last
  // call.
  void alive();
  // A delay of the machine's sleep for one upload chunk; nothing while a
  // sleep is under way already.
  std::shared_ptr<void> holdSleepForChunk();

 private:
  // The network or the machine's sleep changed (the loop's system watch).
  void onSystem(SystemEvent event, const SystemWatch& watch);
  Hold holdNow(const SystemWatch& watch);
  // Records the hold and tells the log and OnPass when it changed.
  void noteHold(Hold hold);
  // Cuts the wait short: a pass starts at once, unless held.
  void wakeRun();

  std::atomic<int64_t> aliveAt_{0};  // steady clock, nanoseconds since its epoch
  std::atomic<int> hold_{static_cast<int>(Hold::None)};
  std::atomic<bool> sleeping_{false};
  // The loop's, while it runs; watchMu_ keeps it alive for recheckHold (its
  // own thread's events need no lock: the watch outlives them).
  std::mutex watchMu_;
  std::atomic<const SystemWatch*> watch_{nullptr};
  std::mutex runMu_;
  std::condition_variable_any runWake_;
  bool runPoked_ = false;  // runMu_ held
  bool looping_ = false;   // runMu_ held: the loop is going
};

}  // namespace kavra
