// The desktop's own proxy settings for one address, fixed or automatic
// (PAC), as the desktop's proxy resolver answers them.
#pragma once

#include <string>
#include <vector>

#include "base/errors.h"

namespace kavra {

// The proxies to try for `url`, in order, each as "direct://",
// "http://host:port", "socks5://host:port" and the like. On Linux the XDG
// desktop portal's ProxyResolver answers on the session bus, within two
// seconds; elsewhere, and when there is no such service, an error.
Expected<std::vector<std::string>> desktopProxiesFor(const std::string& url);

}  // namespace kavra
