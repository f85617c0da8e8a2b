// The terminal's words for the preferences file: pause, resume, limit.
#pragma once

#include <string>

#include "base/errors.h"
#include "base/timeutil.h"
#include "sync/agent.h"
#include "sync/diag/output.h"

namespace kavra {

// Pauses the passes of every process on this configuration: for `span`, or
// until resumed when `span` is 0. A pass under way finishes.
Error pauseSyncing(Agent& agent, Duration span, const Output& out);
Error resumeSyncing(Agent& agent, const Output& out);
// Sets the upload cap from a rate text ("2MB/s", "0" for none); an empty
// text only shows the current cap.
Error limitUploads(Agent& agent, const std::string& rate, const Output& out);
// Whether the passes wait while the connection is metered: "on" or "off".
Error pauseOnMetered(Agent& agent, const std::string& value, const Output& out);

}  // namespace kavra
