// What each part of the agent shares: the agent it belongs to (its
// configuration path, clock, log and hooks) and the agent's log.
#pragma once

namespace kavra {

class Agent;
struct LogFormat;

// A part of the agent (sync/connect.h, sync/settings_service.h, ...). It
// lives no longer than its agent.
class AgentPart {
 public:
  AgentPart(const AgentPart&) = delete;
  AgentPart& operator=(const AgentPart&) = delete;

 protected:
  explicit AgentPart(Agent& agent) : agent_(agent) {}
  ~AgentPart() = default;

  // Agent::logf, with the agent's hooks and the folder under way.
  template <class... Args>
  void logf(const LogFormat& format, const Args&... args) const;

  Agent& agent_;
};

}  // namespace kavra
