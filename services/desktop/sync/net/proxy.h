// The way to the server for each request: the program's own proxy setting
// first ("none", a proxy's address, or "system"), then the environment's
// proxy variables, then the desktop's proxy settings (fixed or automatic,
// per address). With the proxy go its user name and password, and the
// authorities of our own trusted besides the system's.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "sync/net/http.h"
#include "sync/store/policy.h"
#include "sync/store/prefs.h"
#include "sync/store/proxy_auth.h"
#include "sync/store/settings.h"

namespace kavra {

// The values of the proxy setting besides an address.
inline constexpr std::string_view kProxyNone = "none";
inline constexpr std::string_view kProxySystem = "system";

// An address as the user gives it, checked and in the form kept: the
// scheme (http, https, socks4, socks4a, socks5, socks5h) is added as
// "http://" when missing; a user name or a password in it, a path, or a
// missing host are refused with a Turkish message.
Expected<std::string> normalizeProxyAddress(std::string_view text);

using EnvFunc = std::function<const char*(const char* name)>;
using DesktopFunc = std::function<Expected<std::vector<std::string>>(const std::string& url)>;

// The route of a request to `url` under `setting`, without credentials or
// authorities: the proxy, the hosts it leaves out and its label. A proxy
// the setting names carries every request, loopback included; those of the
// environment and the desktop never carry loopback ones. A desktop that
// cannot be asked means a direct connection, as without a desktop.
NetRoute resolveRoute(std::string_view setting, const std::string& url, const EnvFunc& env,
                      const DesktopFunc& desktop);

// The proxy setting and the authority file in force (sync/store/settings.h),
// an address of the policy's in the form the user's is kept in.
struct ProxySettings {
  std::string proxy;  // as Preferences::Proxy
  std::string caFile;
  bool proxyFromPolicy = false;
  bool caFromPolicy = false;
};
ProxySettings proxySettingsInForce(const Preferences& prefs, const Policy& policy);
// A proxy setting as told to a user: none, an address, or the system's.
std::string proxySettingText(const std::string& setting);

// How the preferences file is changed: load, `fn`, save. The terminal
// writes the file itself; the window goes through its agent.
using PreferencesUpdate = std::function<Error(const std::function<void(Preferences&)>&)>;

// Keeps the user's proxy setting: "" (the system's), kProxyNone or an
// address normalizeProxyAddress gave. `auth`, when given, replaces the
// credentials first, so that a new address never goes into effect with the
// old ones by mistake; without it, an address other than the one kept
// removes them first, and no proxy at all removes them after the preferences.
// The administrator's policy is the caller's to check.
Error keepProxySetting(const std::string& configPath, const std::string& setting,
                       const std::optional<ProxyAuth>& auth, const PreferencesUpdate& update);

// Chooses each request's route from the files beside the configuration at
// `configPath`, read afresh for each request: the preferences' proxy and
// ca_file and the proxy's credentials (sync/store/proxy_auth.h). The
// desktop's answers are kept a minute per scheme, host and port.
// The policy at `policyFile` (policyPath() when empty) is read afresh too,
// and one that cannot be read is left out.
std::function<NetRoute(const std::string& url)> routeFromSettings(std::string configPath,
                                                                  DesktopFunc desktop = {},
                                                                  std::string policyFile = {});

}  // namespace kavra
