// The proxy's user name and password, kept owner-only beside the
// configuration as proxy-auth.json, apart from the preferences so that
// the preferences can be shown and copied without them.
#pragma once

#include <string>

#include "base/errors.h"

namespace kavra {

struct ProxyAuth {
  std::string User;
  std::string Password;
  bool empty() const { return User.empty() && Password.empty(); }
  friend bool operator==(const ProxyAuth&, const ProxyAuth&) = default;
};

// "proxy-auth.json" in the configuration file's folder.
std::string proxyAuthPath(const std::string& configPath);

// A missing file gives no user and no error; a damaged one gives no user
// and the error (whose text never holds the password).
Expected<ProxyAuth> loadProxyAuth(const std::string& configPath);
// Replaces the file whole, owner-only; an empty ProxyAuth removes it.
Error saveProxyAuth(const std::string& configPath, const ProxyAuth& auth);

}  // namespace kavra
