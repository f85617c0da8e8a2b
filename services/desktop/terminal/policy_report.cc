// `policy`: the settings in force and their sources.
#include "terminal/policy_report.h"

#include "base/visible.h"
#include "sync/store/config_files.h"
#include "sync/store/prefs.h"

namespace kavra {

namespace {

constexpr const char* kFromPolicy = "yönetici ilkesi";
constexpr const char* kFromUser = "kullanıcı ayarı";
constexpr const char* kDefault = "varsayılan";

std::string row(const std::string& name, const std::string& value, const std::string& source,
                bool userMay) {
  return name + ": " + forStdout(value, visibleControls) + " (" + source +
         (userMay ? "" : "; kullanıcı değiştiremez") + ")\n";
}

}  // namespace

Error showPolicy(Agent& agent, const Output& out) {
  LoadedPolicy loaded = loadPolicy(agent.PolicyPath);
  const Policy& p = loaded.policy;
  std::string text = "İlke dosyası: " + forStdout(agent.PolicyPath);
  if (loaded.error) {
    text += " (bozuk, yok sayılıyor: " + forStdout(loaded.error.text(), visibleControls) + ")\n";
  } else if (!loaded.present) {
    text += " (yok)\n";
  } else {
    text += "\n";
  }

  // The server: the policy's, else the configuration's, else the built-in one.
  auto cfg = loadConfig(agent.ConfigPath);
  const std::string configured = cfg.err ? "" : cfg.value.Server;
  if (p.server) {
    text += row("sunucu", *p.server, kFromPolicy, p.userMay("server"));
  } else if (!configured.empty()) {
    text += row("sunucu", configured, kFromUser, true);
  } else {
    text += row("sunucu", defaultServer, kDefault, p.userMay("server"));
  }

  // The upload cap in force now, and whose it is.
  auto prefs = loadPreferences(preferencesPath(agent.ConfigPath));
  const int64_t own = prefs.err ? 0 : prefs.value.UploadLimit;
  const int64_t cap = p.effectiveCap(own, agent.now());
  std::string capText = cap > 0 ? formatRate(cap) : "yok";
  std::string capSource = own > 0 && cap == own ? kFromUser : kDefault;
  if (p.uploadLimit && !(own > 0 && cap == own)) {
    capSource = kFromPolicy;
    capText = *p.uploadLimit > 0 ? formatRate(*p.uploadLimit) : "yok";
    if (p.limitHours) capText += ", " + formatHours(*p.limitHours) + " saatlerinde";
    capText += cap > 0 ? " (şu anda geçerli)" : " (şu anda geçerli değil)";
  }
  text += row("yükleme hızı sınırı", capText, capSource, p.userMay("upload_limit"));

  const bool paused = !prefs.err && prefs.value.pausedAt(agent.now());
  text += row("duraklatma", paused ? "duraklatıldı" : "yok", paused ? kFromUser : kDefault,
              p.userMay("pause"));
  text += row("vekil sunucu (proxy)", p.proxy ? *p.proxy : "yok", p.proxy ? kFromPolicy : kDefault,
              p.userMay("proxy"));
  text += row("sertifika yetkilisi (CA)", p.caFile ? *p.caFile : "sistemin",
              p.caFile ? kFromPolicy : kDefault, p.userMay("ca_file"));
  out(text);
  return {};
}

}  // namespace kavra
