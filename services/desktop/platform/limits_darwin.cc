// macOS: no limit of watched directories; the agent walks every pass there.
#include "platform/limits.h"

namespace kavra {

std::optional<int64_t> directoryWatchLimit() { return std::nullopt; }

}  // namespace kavra
