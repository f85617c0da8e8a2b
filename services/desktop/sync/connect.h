// Connecting a folder (the rules on which folders may be, the pairing and
// what is recorded of it) and leaving one.
#pragma once

#include <string>

#include "base/errors.h"
#include "sync/agent_part.h"
#include "sync/store/policy.h"
#include "sync/store/records.h"

namespace kavra {

// The server the policy keeps, where it keeps one: any other is refused
// before the token or a file goes to it.
Error policyAllowsServer(const Policy& pol, const std::string& server);

// Whether the folder at the absolute path `folder` may be connected beside
// the folders of the configuration at `configPath`; see Agent::MayConnect.
Error mayConnect(const std::string& configPath, const std::string& folder);

// The agent's folders as connected: Agent::Connect and Remove.
class FolderLinks : AgentPart {
 public:
  explicit FolderLinks(Agent& agent) : AgentPart(agent) {}

  // Pairs the folder with the server by the code and records it; see
  // Agent::Connect.
  Expected<Folder> connect(const std::string& server, const std::string& code,
                           const std::string& folder);
  // Drops the folder from the configuration, then its files beside it.
  Error remove(const std::string& folderID);

 private:
  // The server to pair with, normalized: `given`, else the policy's; an
  // error when the policy keeps another.
  Expected<std::string> serverFor(const std::string& given);
  // The folder's absolute path, when it is a directory that may be connected.
  Expected<std::string> connectablePath(const std::string& folderPath) const;
  // The folder just paired, stored in the configuration; its old state and
  // account gone and its root recorded.
  Error keepPaired(const Folder& folder);
};

}  // namespace kavra
