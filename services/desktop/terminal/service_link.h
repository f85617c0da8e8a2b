// What `run` tells the service manager that started it: ready once the
// configuration is read, a one-line status after each pass, proof of life
// for its watchdog, and structured journal entries for its log lines.
#pragma once

#include <string>

#include "sync/agent.h"

namespace kavra {

// What one pass did, for the status line.
struct PassTally {
  int64_t folders = 0;  // folders synced in the pass
  int64_t failed = 0;   // of them, those that ended with an error
  int64_t uploaded = 0;
  bool paused = false;  // no pass: the preferences pause them
};

// The status line after a pass that ended at `at`, among `connected` folders.
std::string serviceStatusLine(int64_t connected, const PassTally& tally, const Time& at);

// Installs the agent's hooks for the service manager, where one started us,
// and says the program is ready. Call once, before agent.Run. Where no
// service manager listens, nothing changes.
void linkToServiceManager(Agent& agent);

}  // namespace kavra
