// The window form in a build without a window system.
#include "window/window.h"

namespace kavra {

Error runWindow(Agent&, bool) {
  return newError(std::string("bu sürüm pencere desteği olmadan derlendi. ") + kTerminalHint);
}

}  // namespace kavra
