// Choosing the proxy of each request.
#include "sync/net/proxy.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "base/mutex.h"
#include "base/plain_errors.h"
#include "base/redact.h"
#include "base/translate.h"
#include "platform/desktop_proxy.h"
#include "sync/net/address.h"
#include "sync/store/prefs.h"
#include "sync/store/proxy_auth.h"

namespace kavra {

namespace {

std::string labelOf(const std::string& proxy, std::string_view source) {
  return hideUserInfo(proxy) + " (" + std::string(source) + ")";
}

// The environment's proxy for a scheme, by libcurl's own names and order.
NetRoute fromEnvironment(const Address& u, const EnvFunc& env) {
  NetRoute r;
  std::vector<const char*> names;
  if (u.scheme == "https") {
    names = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  } else {
    // Only the lower-case http_proxy, as libcurl: a CGI program's
    // HTTP_PROXY comes from a request's "Proxy:" header.
    names = {"http_proxy", "all_proxy", "ALL_PROXY"};
  }
  for (const char* name : names) {
    const char* v = env(name);
    if (!v || !*v) continue;
    r.proxy = v;
    r.label = labelOf(r.proxy, std::string("ortam değişkeni ") + name);
    r.noProxy = std::string(kLoopbackNoProxy);
    for (const char* skip : {"no_proxy", "NO_PROXY"}) {
      const char* list = env(skip);
      if (list && *list) {
        r.noProxy += ",";
        r.noProxy += list;
        break;
      }
    }
    return r;
  }
  return r;
}

NetRoute fromDesktop(const std::string& url, const Address& u, const DesktopFunc& desktop) {
  NetRoute r;
  if (!desktop || isLoopbackHost(u.host)) return r;
  auto answer = desktop(url);
  if (answer.err) return r;
  for (const std::string& one : answer.value) {
    const std::optional<Address> p = parseAddress(one);
    if (!p) continue;
    if (p->scheme == "direct") return r;
    std::string scheme = p->scheme == "socks" ? "socks5" : p->scheme;
    if (scheme != "http" && scheme != "https" && scheme != "socks4" && scheme != "socks4a" &&
        scheme != "socks5" && scheme != "socks5h") {
      continue;
    }
    if (p->host.empty()) continue;
    r.proxy = scheme + "://" + (p->userInfo.empty() ? "" : p->userInfo + "@") + p->hostPort;
    r.label = labelOf(r.proxy, "masaüstü ayarı");
    return r;
  }
  return r;
}

}  // namespace

Expected<std::string> normalizeProxyAddress(std::string_view text) {
  std::string s(text);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  s.erase(0, std::min(s.size(), s.find_first_not_of(" \t")));
  if (s.find("://") == std::string::npos) s = "http://" + s;
  // A password typed into the address by mistake goes into no message.
  const Error bad =
      errorf("vekil sunucu adresi anlaşılmadı: %q. Örnek: http://vekil.sirket.local:3128",
             hideUserInfo(text));
  // The parts as written first, so that a password with a space in it is
  // told as a password written into the address.
  const std::optional<Address> parts = splitAddress(s);
  if (!parts || parts->written.empty()) return {{}, bad};
  const Address& u = *parts;
  static const char* const schemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  if (std::find(std::begin(schemes), std::end(schemes), u.scheme) == std::end(schemes)) {
    return {{},
            errorf("vekil sunucu adresinin türü desteklenmiyor: %s (http, https, socks4, "
                   "socks5 olabilir)",
                   hideUserInfo(u.scheme))};
  }
  if (!u.userInfo.empty()) {
    return {{},
            newError("kullanıcı adını ve parolayı adrese yazmayın: --user AD ve "
                     "--password-stdin ile verin")};
  }
  if (!u.rest.empty() && u.rest != "/") return {{}, bad};
  const std::optional<Address> read = parseAddress(s);
  if (!read || read->host.empty()) return {{}, bad};
  return {u.scheme + "://" + u.hostPort, {}};
}

NetRoute resolveRoute(std::string_view setting, const std::string& url, const EnvFunc& env,
                      const DesktopFunc& desktop) {
  NetRoute r;
  if (setting == kProxyNone) return r;
  if (!setting.empty() && setting != kProxySystem) {
    r.proxy = std::string(setting);
    // Set by the user for this program: every request goes through it, and
    // the environment's exceptions do not apply.
    r.noProxy = "";
    r.label = labelOf(r.proxy, "ayar");
    return r;
  }
  const std::optional<Address> u = parseAddress(url);
  if (!u) return r;
  r = fromEnvironment(*u, env);
  if (!r.proxy.empty()) return r;
  return fromDesktop(url, *u, desktop);
}

std::string proxySettingText(const std::string& setting) {
  if (setting == kProxyNone) return tr("yok (her zaman doğrudan bağlanılır)");
  if (setting.empty() || setting == kProxySystem) {
    return tr("sistemden (önce ortam değişkenleri, sonra masaüstü ayarı)");
  }
  // A file written by hand may hold a password in the address.
  return hideUserInfo(setting);
}

ProxySettings proxySettingsInForce(const Preferences& prefs, const Policy& policy) {
  // Neither the proxy nor the authority file changes with the clock.
  const SettingsInForce in = settingsInForce(prefs, policy, wallNow());
  ProxySettings s{in.prefs.Proxy, in.prefs.CaFile, in.proxy == SettingSource::Policy,
                  in.caFile == SettingSource::Policy};
  // An address in the policy is taken in the form the user's is kept in.
  if (s.proxyFromPolicy && s.proxy != kProxyNone && s.proxy != kProxySystem && !s.proxy.empty()) {
    if (auto address = normalizeProxyAddress(s.proxy); !address.err) s.proxy = address.value;
  }
  return s;
}

std::function<NetRoute(const std::string& url)> routeFromSettings(std::string configPath,
                                                                  DesktopFunc desktop,
                                                                  std::string policyFile) {
  if (policyFile.empty()) policyFile = policyPath();
  if (!desktop) desktop = desktopProxiesFor;
  // The desktop's answers, kept a minute per scheme, host and port.
  struct Cache {
    Mutex mu;
    std::map<std::string,
             std::pair<std::chrono::steady_clock::time_point, Expected<std::vector<std::string>>>>
        answers GUARDED_BY(mu);
  };
  auto cache = std::make_shared<Cache>();
  DesktopFunc cached = [cache, desktop](const std::string& url) {
    const Address u = parseAddress(url).value_or(Address());
    const std::string key = u.scheme + "://" + u.hostPort;
    const auto now = std::chrono::steady_clock::now();
    {
      MutexLock lock(cache->mu);
      auto it = cache->answers.find(key);
      if (it != cache->answers.end() && now - it->second.first < std::chrono::minutes(1)) {
        return it->second.second;
      }
    }
    auto answer = desktop(url);
    MutexLock lock(cache->mu);
    cache->answers[key] = {now, answer};
    return answer;
  };
  return [configPath = std::move(configPath), cached,
          policyFile = std::move(policyFile)](const std::string& url) {
    // A damaged preferences file counts as the defaults, as for the passes;
    // a policy that cannot be read is left out, as for the passes.
    const Preferences prefs = loadPreferences(preferencesPath(configPath)).value;
    const ProxySettings in = proxySettingsInForce(prefs, loadPolicy(policyFile).policy);
    NetRoute r = resolveRoute(
        in.proxy, url, [](const char* n) { return std::getenv(n); }, cached);
    if (in.proxyFromPolicy && !r.proxy.empty() && in.proxy != kProxySystem) {
      r.label = labelOf(r.proxy, "yönetici ilkesi");
    }
    r.extraCaFile = in.caFile;
    if (!r.proxy.empty()) {
      auto auth = loadProxyAuth(configPath);
      if (auth.err) {
        r.err = errorf("vekil sunucunun kullanıcı bilgisi okunamadı: %v", auth.err);
      }
      r.user = auth.value.User;
      r.password = auth.value.Password;
    }
    return r;
  };
}

Error keepProxySetting(const std::string& configPath, const std::string& setting,
                       const std::optional<ProxyAuth>& auth, const PreferencesUpdate& update) {
  std::optional<ProxyAuth> replace = auth;
  if (!replace && setting != kProxyNone && setting != kProxySystem && !setting.empty() &&
      loadPreferences(preferencesPath(configPath)).value.Proxy != setting) {
    // Another proxy: the credentials given for the one before are not its.
    replace.emplace();
  }
  if (replace) {
    if (Error err = saveProxyAuth(configPath, *replace)) {
      return plainWriteError(err, "vekil sunucu bilgisi", "Ayar değişmedi.");
    }
  }
  if (Error err = update([&](Preferences& p) { p.Proxy = setting; })) return err;
  // No proxy, so no credentials for one either.
  if (setting == kProxyNone) return saveProxyAuth(configPath, {});
  return {};
}

}  // namespace kavra
