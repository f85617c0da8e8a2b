// What keeps the pass loop from starting a pass, apart from a pause: no
// network, or a metered one when the preferences ask to wait on it.
#pragma once

#include <string>
#include <string_view>

#include "platform/system_bus.h"
#include "sync/log_codes.h"

namespace kavra {

enum class Hold { None, Offline, Metered };

// No network wins over metering; metering holds only when asked to.
Hold holdFor(const NetworkState& network, bool pauseOnMetered);

// The state as the window, the tray and a terminal show it; "" for None.
std::string holdText(Hold hold);
// The log's lines when a hold begins and when it ends (sync/log_codes.h).
// Only Offline and Metered begin or end a hold: None gives the line of the
// network back, which no caller asks for.
const LogFormat& holdBeginLine(Hold hold);
const LogFormat& holdEndLine(Hold was);

}  // namespace kavra
