// The administrator's policy: one file for the whole machine, read by every
// user's agent and by the system service, that may set the server, the
// upload cap and the hours it holds, the proxy and the certificate
// authority, and which settings users may change. A policy that cannot be
// read or is damaged is reported and left out, never fatal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/timeutil.h"

namespace kavra {

// The settings a policy can set or leave to users, by their key in the file.
inline constexpr std::string_view kPolicySettings[] = {"server", "upload_limit", "pause", "proxy",
                                                       "ca_file"};

struct Policy {
  std::optional<std::string> server;   // as normalizeServer would keep it
  std::optional<int64_t> uploadLimit;  // bytes a second; 0: no cap
  // The hours of the day (local time) the cap holds, as minutes since
  // midnight, [from, to); to < from spans midnight. None: all day.
  std::optional<std::pair<int, int>> limitHours;
  std::optional<std::string> proxy;
  std::optional<std::string> caFile;
  // "user_may_change": when given, exactly these settings may be changed by
  // users; when absent, every setting the policy does not set.
  std::optional<std::vector<std::string>> userMayChange;

  // Keys, and names in user_may_change, that this version does not know:
  // reported and left out, while every key it knows still holds (a policy
  // written for a newer version must not lift the locks of the old one).
  std::vector<std::string> unknown;

  // Whether users may change `setting` (one of kPolicySettings).
  bool userMay(std::string_view setting) const;
  // Whether the policy sets `setting`.
  bool sets(std::string_view setting) const;
};

// /etc/kavra-desktop/policy.json. The file in KAVRA_DESKTOP_POLICY takes
// its place only when the real user is root: the policy binds everyone
// else, so no one else may point the program at a policy of their own.
std::string policyPath();

// The policy in `text`; an error for invalid JSON, a value of the wrong
// type, a rate or hours that cannot be read. Unknown keys are listed in
// Policy::unknown, not refused.
Expected<Policy> decodePolicy(std::string_view text);

// The policy as read from `path`. A missing file is an empty policy and no
// error. A file that cannot be read, is damaged, or that a user other than
// root (or the reader itself) owns or may write is the error, with an empty
// policy: the agent goes on without it.
struct LoadedPolicy {
  Policy policy;
  bool present = false;
  Error error;
  // A policy that holds but names what this version does not know: the
  // sentence to report, once.
  Error warning;
};
LoadedPolicy loadPolicy(const std::string& path);

// "08:00-18:00" as minutes since midnight.
Expected<std::pair<int, int>> parseHours(std::string_view text);
std::string formatHours(const std::pair<int, int>& hours);

}  // namespace kavra
