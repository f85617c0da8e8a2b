// No desktop proxy resolver is asked on this system yet.
#include "platform/desktop_proxy.h"

namespace kavra {

Expected<std::vector<std::string>> desktopProxiesFor(const std::string&) {
  return {{}, newError("masaüstünün vekil sunucu ayarı bu sistemde sorulmuyor")};
}

}  // namespace kavra
