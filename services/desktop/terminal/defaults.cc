// Build-time settings.
#include "window/app.h"

namespace kavra {
const char* const defaultServer = KAVRA_DEFAULT_SERVER;
}  // namespace kavra
