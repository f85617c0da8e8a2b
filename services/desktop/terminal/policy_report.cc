// `policy`: the settings in force and their sources.
#include "terminal/policy_report.h"

#include "base/redact.h"
#include "base/translate.h"
#include "base/visible.h"
#include "sync/net/proxy.h"
#include "sync/store/config_files.h"
#include "sync/store/prefs.h"
#include "sync/store/settings.h"

namespace kavra {

namespace {

// The sources, in the chosen language.
std::string fromPolicy() { return tr("yönetici ilkesi"); }
std::string fromUser() { return tr("kullanıcı ayarı"); }
std::string byDefault() { return tr("varsayılan"); }

// Builds "name: value (source)", with the note that the user may not change it inside the same
// brackets. `name` is translated here but `value` is not, so callers pass words such as "yok"
// already translated.
std::string row(const std::string& name, const std::string& value, const std::string& source,
                bool userMay) {
  return tr(name) + ": " + forStdout(value, visibleControls) + " (" + source +
         (userMay ? "" : tr("; kullanıcı değiştiremez")) + ")\n";
}

}  // namespace

// Gathers the report in one string and hands it to `out` in a single call at the end. The policy
// is loaded here for the server, the cap's details and the userMay notes; the other values come
// from the agent.
Error showPolicy(Agent& agent, const Output& out) {
  LoadedPolicy loaded = loadPolicy(agent.PolicyPath);
  const Policy& p = loaded.policy;
  std::string text = tr("İlke dosyası: ") + forStdout(agent.PolicyPath);
  // The first line is still open at this point: each of the three branches ends it, with the
  // damage, the absence or just a line break.
  if (loaded.error) {
    text +=
        tr(" (bozuk, yok sayılıyor: ") + forStdout(loaded.error.text(), visibleControls) + ")\n";
  } else if (!loaded.present) {
    text += std::string(tr(" (yok)")) + "\n";
  } else {
    text += "\n";
  }
  if (loaded.warning) text += forStdout(loaded.warning.text(), visibleControls) + "\n";

  // The server: the policy's, else the configuration's, else the built-in one.
  auto cfg = loadConfig(agent.ConfigPath);
  // A configuration that cannot be loaded counts as naming no server, so the report goes on with
  // the default one.
  const std::string configured = cfg.err ? "" : cfg.value.Server;
  if (p.server) {
    text += row("sunucu", *p.server, fromPolicy(), p.userMay("server"));
  } else if (!configured.empty()) {
    text += row("sunucu", configured, fromUser(), true);
  } else {
    text += row("sunucu", defaultServer, byDefault(), p.userMay("server"));
  }

  // Every other setting as it holds now, from the one place that decides
  // it for the passes, the route and the window alike.
  const SettingsInForce in = agent.settings();
  auto source = [](SettingSource s) {
    return s == SettingSource::Policy ? fromPolicy()
           : s == SettingSource::User ? fromUser()
                                      : byDefault();
  };
  // 0 or less means that no cap holds at this moment.
  const int64_t cap = in.prefs.UploadLimit;
  std::string capText = cap > 0 ? formatRate(cap) : tr("yok");
  std::string capSource = source(in.cap);
  // A policy's cap can be tied to hours, so it is listed even while it does not apply. Outside its
  // hours `cap` may be 0: the row then still gives the policy's rate and hours, followed by "şu
  // anda geçerli değil". When the user's own cap is the one in force, this block is skipped and
  // the row shows that cap.
  if (p.uploadLimit && in.cap != SettingSource::User) {
    capSource = fromPolicy();
    capText = *p.uploadLimit > 0 ? formatRate(*p.uploadLimit) : tr("yok");
    if (p.limitHours) capText += goFormat(tr(", %s saatlerinde"), {formatHours(*p.limitHours)});
    capText += cap > 0 ? tr(" (şu anda geçerli)") : tr(" (şu anda geçerli değil)");
  }
  text += row("yükleme hızı sınırı", capText, capSource, p.userMay("upload_limit"));

  // Asked for the agent's current time, so the row tells whether syncing is paused now.
  const bool paused = in.prefs.pausedAt(agent.now());
  text += row("duraklatma", paused ? tr("duraklatıldı") : tr("yok"), source(in.pause),
              p.userMay("pause"));
  const ProxySettings proxy = proxySettingsInForce(in.prefs, p);
  text += row("vekil sunucu (proxy)", proxySettingText(proxy.proxy), source(in.proxy),
              p.userMay("proxy"));
  // The way to the server, as each request takes it (and as `proxy show` says).
  const std::string serverInForce = p.server              ? *p.server
                                    : !configured.empty() ? configured
                                                          : std::string(defaultServer);
  // routeFromSettings gives back a function from address to route, called here with an address
  // under the server in force. An empty proxy in the answer means a direct connection.
  const NetRoute route =
      routeFromSettings(agent.ConfigPath, {}, agent.PolicyPath)(serverInForce + "/api/desktop/");
  text += tr("sunucuya giden yol") + std::string(": ") +
          (route.proxy.empty() ? tr(std::string("doğrudan"))
                               : forStdout(route.label, visibleControls)) +
          "\n";
  // An empty CaFile means that just the system's authorities are used.
  text +=
      row("sertifika yetkilisi (CA)", in.prefs.CaFile.empty() ? tr("sistemin") : in.prefs.CaFile,
          source(in.caFile), p.userMay("ca_file"));
  out(text);
  return {};
}

}  // namespace kavra
