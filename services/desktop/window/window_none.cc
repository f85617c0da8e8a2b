// The window form in a build without a window system.
#include "base/jsonio.h"
#include "window/window.h"

namespace kavra {

Error runWindow(Agent&, bool) {
  return newError("bu sürüm pencere desteği olmadan derlendi; terminal komutlarını kullanın");
}

std::string panelScript(const std::string& address) {
  std::string s = "window.location.href = ";
  appendJsonString(s, address);
  return s + ";";
}

}  // namespace kavra
