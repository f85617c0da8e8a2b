// The settings in force for a running agent, and the only way to change
// them: read afresh from the preferences file and the policy on every ask,
// changed through `update`, which saves and applies the change to the pass
// under way (its upload cap, its stop on a pause).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/mutex.h"
#include "base/timeutil.h"
#include "sync/agent_part.h"
#include "sync/pass_control.h"
#include "sync/store/policy.h"
#include "sync/store/prefs.h"
#include "sync/store/settings.h"

namespace kavra {

// Lock order: prefs_ before policyMu_; the agent's running_ before both.
class SettingsService : AgentPart {
 public:
  // `control` is the pass control of the agent's passes, which the
  // settings reach as they change.
  SettingsService(Agent& agent, PassControl& control) : AgentPart(agent), control_(control) {}

  // The settings in force now (sync/store/settings.h): the preferences file
  // beside the configuration and the policy, both read afresh. A damaged
  // file counts as the defaults and is logged once until it changes.
  SettingsInForce settings() EXCLUDES(prefs_, policyMu_);
  // The policy in force: an empty one when there is none, or when it cannot
  // be read (said once in the log, until it changes).
  Policy policy() EXCLUDES(policyMu_);
  // No error when users may change `setting` (one of kPolicySettings);
  // otherwise the error saying the policy sets it.
  Error mayChange(std::string_view setting) EXCLUDES(policyMu_);
  // Load (the defaults when missing or damaged), change, save; the new
  // upload cap applies at once, also to the upload under way, and a pause
  // cuts the pass under way.
  Error update(const std::function<void(Preferences&)>& fn) EXCLUDES(prefs_, policyMu_);
  // Pauses passes for `span` when given (more than 0), else until resumed;
  // returns the end of the pause, the zero time for one until resumed.
  Expected<Time> pause(std::optional<Duration> span) EXCLUDES(prefs_, policyMu_);
  Error resume() EXCLUDES(prefs_, policyMu_);

  // Preferences just changed (here or in another process), or the clock
  // passed the settings' next change: the cap takes hold at once and a
  // pause cuts the pass under way.
  void apply(const Preferences& own) EXCLUDES(policyMu_);
  // Called about twice a second during a pass: applies the settings again
  // once the clock has passed their next change.
  void applyAtNextChange() EXCLUDES(policyMu_);
  // Remembers when `in` may next change by the clock alone: the pass under
  // way looks again then.
  void watchNextChange(const SettingsInForce& in);

 private:
  PassControl& control_;
  Mutex prefs_ ACQUIRED_BEFORE(policyMu_);
  std::string prefsReported_ GUARDED_BY(prefs_);
  Mutex policyMu_;
  std::string policyReported_ GUARDED_BY(policyMu_);
  // When the settings in force may next change by the clock alone (Unix
  // nanoseconds; 0 for none foreseen).
  std::atomic<int64_t> nextChange_{0};
};

}  // namespace kavra
