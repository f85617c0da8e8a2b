// `policy`: the settings in force and their sources.
#include "terminal/policy_report.h"

#include "base/redact.h"
#include "base/translate.h"
#include "base/visible.h"
#include "sync/store/config_files.h"
#include "sync/store/prefs.h"

namespace kavra {

namespace {

// The sources, in the chosen language.
std::string fromPolicy() { return tr("yönetici ilkesi"); }
std::string fromUser() { return tr("kullanıcı ayarı"); }
std::string byDefault() { return tr("varsayılan"); }

std::string row(const std::string& name, const std::string& value, const std::string& source,
                bool userMay) {
  return tr(name) + ": " + forStdout(value, visibleControls) + " (" + source +
         (userMay ? "" : tr("; kullanıcı değiştiremez")) + ")\n";
}

}  // namespace

Error showPolicy(Agent& agent, const Output& out) {
  LoadedPolicy loaded = loadPolicy(agent.PolicyPath);
  const Policy& p = loaded.policy;
  std::string text = tr("İlke dosyası: ") + forStdout(agent.PolicyPath);
  if (loaded.error) {
    text +=
        tr(" (bozuk, yok sayılıyor: ") + forStdout(loaded.error.text(), visibleControls) + ")\n";
  } else if (!loaded.present) {
    text += std::string(tr(" (yok)")) + "\n";
  } else {
    text += "\n";
  }

  // The server: the policy's, else the configuration's, else the built-in one.
  auto cfg = loadConfig(agent.ConfigPath);
  const std::string configured = cfg.err ? "" : cfg.value.Server;
  if (p.server) {
    text += row("sunucu", *p.server, fromPolicy(), p.userMay("server"));
  } else if (!configured.empty()) {
    text += row("sunucu", configured, fromUser(), true);
  } else {
    text += row("sunucu", defaultServer, byDefault(), p.userMay("server"));
  }

  // The upload cap in force now, and whose it is.
  auto prefs = loadPreferences(preferencesPath(agent.ConfigPath));
  const int64_t own = prefs.err ? 0 : prefs.value.UploadLimit;
  const int64_t cap = p.effectiveCap(own, agent.now());
  std::string capText = cap > 0 ? formatRate(cap) : tr("yok");
  std::string capSource = own > 0 && cap == own ? fromUser() : byDefault();
  if (p.uploadLimit && !(own > 0 && cap == own)) {
    capSource = fromPolicy();
    capText = *p.uploadLimit > 0 ? formatRate(*p.uploadLimit) : tr("yok");
    if (p.limitHours) capText += goFormat(tr(", %s saatlerinde"), {formatHours(*p.limitHours)});
    capText += cap > 0 ? tr(" (şu anda geçerli)") : tr(" (şu anda geçerli değil)");
  }
  text += row("yükleme hızı sınırı", capText, capSource, p.userMay("upload_limit"));

  const bool paused = !prefs.err && prefs.value.pausedAt(agent.now());
  text += row("duraklatma", paused ? tr("duraklatıldı") : tr("yok"),
              paused ? fromUser() : byDefault(), p.userMay("pause"));
  text += row("vekil sunucu (proxy)", p.proxy ? hideUserInfo(*p.proxy) : tr("yok"),
              p.proxy ? fromPolicy() : byDefault(), p.userMay("proxy"));
  text += row("sertifika yetkilisi (CA)", p.caFile ? *p.caFile : tr("sistemin"),
              p.caFile ? fromPolicy() : byDefault(), p.userMay("ca_file"));
  out(text);
  return {};
}

}  // namespace kavra
