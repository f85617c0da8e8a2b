// What keeps the pass loop from starting a pass, apart from a pause: no
// network, or a metered one when the preferences ask to wait on it.
#pragma once

#include <string>

#include "platform/system_bus.h"

namespace kavra {

enum class Hold { None, Offline, Metered };

// No network wins over metering; metering holds only when asked to.
Hold holdFor(const NetworkState& network, bool pauseOnMetered);

// The state as the window, the tray and a terminal show it; "" for None.
std::string holdText(Hold hold);
// The log's line when the hold begins, and when it ends.
std::string holdBeginLine(Hold hold);
std::string holdEndLine(Hold was);

}  // namespace kavra
