// `status`: the listing of the connected folders, with its details and in
// its machine-readable form, each folder read through Agent::summary.
#pragma once

#include <string>

#include "base/errors.h"
#include "sync/agent.h"
#include "sync/diag/output.h"

namespace kavra {

// Lists the folders of agent.ConfigPath and their last sync to `out`.
// Returns only the error of reading the configuration file. With a
// `filter`, only the folders whose path, name or company holds it. With
// `details`, each folder is followed by what its last pass did not send (per
// reason, with the paths), its last error and the progress of a pass under
// way in another process. For a terminal the listing says more: the pause,
// the upload cap and what holds the passes above it, each folder's held
// lock, and a summary line at its end (how many folders are synced,
// failing, never synced yet and paused).
Error statusListing(Agent& agent, const Output& out, bool details, const std::string& filter,
                    Shown shown);

// The whole status as one line of JSON: every folder with its last sync,
// last error, pending retry, the counts and paths per reason and the
// progress of a pass under way in another process (null when none).
Error statusJson(Agent& agent, const Output& out, Shown shown);

}  // namespace kavra
