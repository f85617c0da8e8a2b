// The change watch on macOS: none yet, so every pass walks the whole folder.
// docs/watching.md describes the FSEvents implementation that belongs here.
#include "platform/watch.h"

namespace kavra {

std::unique_ptr<DirWatch> newDirWatch() { return nullptr; }

}  // namespace kavra
