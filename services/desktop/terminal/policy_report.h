// `policy`: every setting the administrator's policy can fix, its value in
// force on this computer and where that value comes from.
#pragma once

#include "base/errors.h"
#include "sync/agent.h"
#include "sync/diag/output.h"

namespace kavra {

// Never fails for a missing or damaged policy: that is said in the listing.
Error showPolicy(Agent& agent, const Output& out);

}  // namespace kavra
