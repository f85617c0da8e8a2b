// What keeps the pass loop from starting a pass, apart from a pause: no
// network, or a metered one when the preferences ask to wait on it.
#pragma once

#include <string>
#include <string_view>

#include "platform/system_bus.h"

namespace kavra {

enum class Hold { None, Offline, Metered };

// No network wins over metering; metering holds only when asked to.
Hold holdFor(const NetworkState& network, bool pauseOnMetered);

// The state as the window, the tray and a terminal show it; "" for None.
std::string holdText(Hold hold);
// The log's lines when a hold begins and when it ends: each a kind of line
// of its own (sync/log_codes.h), so they are logged as formats.
inline constexpr std::string_view kOfflineLine =
    "çevrimdışı: ağ bağlantısı yok; bağlantı gelince eşitleme kendiliğinden başlayacak";
inline constexpr std::string_view kOnlineLine = "ağ bağlantısı geldi; eşitleme başlıyor";
inline constexpr std::string_view kMeteredLine =
    "bağlantı ölçülü (kotalı): eşitleme, ayar gereği ölçülü olmayan bir bağlantıya kadar bekliyor";
inline constexpr std::string_view kUnmeteredLine = "bağlantı artık ölçülü değil; eşitleme başlıyor";
std::string_view holdBeginLine(Hold hold);
std::string_view holdEndLine(Hold was);

}  // namespace kavra
