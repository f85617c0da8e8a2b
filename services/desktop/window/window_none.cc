// The window form in a build without a window system.
#include "window/window.h"

namespace kavra {

Error runWindow(Agent&, bool) {
  return newError("bu sürüm pencere desteği olmadan derlendi; terminal komutlarını kullanın");
}

}  // namespace kavra
