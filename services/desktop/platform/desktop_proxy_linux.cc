// The desktop's proxy settings through the XDG desktop portal over sd-bus.
#include <systemd/sd-bus.h>

#include <cstring>

#include "platform/desktop_proxy.h"

namespace kavra {

namespace {

// In microseconds, so two seconds: a portal that does not answer holds the caller no longer than
// this per call.
constexpr uint64_t kCallLimitUsec = 2'000'000;

// Owns all three handles, so each early return below releases them. The message goes before the
// bus it came from, and handles never filled are null, which these calls accept.
struct BusCall {
  sd_bus* bus = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~BusCall() {
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
  }
};

}  // namespace

Expected<std::vector<std::string>> desktopProxiesFor(const std::string& url) {
  BusCall c;
  int r = sd_bus_open_user(&c.bus);
  if (r < 0) return {{}, errorf("oturum veri yoluna bağlanılamadı: %s", std::strerror(-r))};
  (void)sd_bus_set_method_call_timeout(c.bus, kCallLimitUsec);
  r = sd_bus_call_method(c.bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                         "org.freedesktop.portal.ProxyResolver", "Lookup", &c.error, &c.reply, "s",
                         url.c_str());
  if (r < 0) {
    // The message is set when the bus or the service answered with an error; otherwise only the
    // negative errno in r tells why.
    const char* why = c.error.message ? c.error.message : std::strerror(-r);
    return {{}, errorf("masaüstünün vekil sunucu ayarı sorulamadı: %s", why)};
  }
  std::vector<std::string> proxies;
  r = sd_bus_message_enter_container(c.reply, 'a', "s");
  if (r < 0) return {{}, newError("masaüstünün vekil sunucu yanıtı anlaşılmadı")};
  // Points into the reply's memory, so each string is copied into the list while the reply lives.
  const char* one = nullptr;
  while ((r = sd_bus_message_read(c.reply, "s", &one)) > 0) proxies.emplace_back(one);
  // Zero ended the array; a negative value means a damaged reply, and the proxies read so far are
  // dropped.
  if (r < 0) return {{}, newError("masaüstünün vekil sunucu yanıtı anlaşılmadı")};
  return {proxies, {}};
}

}  // namespace kavra
