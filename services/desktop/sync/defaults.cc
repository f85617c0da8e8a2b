// Build-time settings.
#include "sync/config.h"

namespace kavra {
const char* const defaultServer = KAVRA_DEFAULT_SERVER;
}  // namespace kavra
