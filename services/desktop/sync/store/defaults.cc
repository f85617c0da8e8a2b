// Build-time settings.
#include "sync/store/config_files.h"

namespace kavra {
const char* const defaultServer = KAVRA_DEFAULT_SERVER;
const char* const programVersion = KAVRA_VERSION;
}  // namespace kavra
