// The terminal's words for the preferences file: pause, resume, limit.
#include "terminal/preferences.h"

#include <optional>

#include "sync/store/prefs.h"

namespace kavra {

Error pauseSyncing(Agent& agent, Duration span, const Output& out) {
  auto until = agent.Pause(span.count() == 0 ? std::nullopt : std::optional<Duration>(span));
  if (until.err) return until.err;
  if (until.value.isZero()) {
    out("Eşitleme duraklatıldı. Sürdürmek için: kavra-desktop resume\n");
  } else {
    out(
        goFormat("Eşitleme %s saatine kadar duraklatıldı. Hemen sürdürmek için: kavra-desktop "
                 "resume\n",
                 {formatLocalMinute(until.value)}));
  }
  return {};
}

Error resumeSyncing(Agent& agent, const Output& out) {
  if (Error err = agent.Resume()) return err;
  out("Eşitleme sürdürülüyor.\n");
  return {};
}

Error limitUploads(Agent& agent, const std::string& rate, const Output& out) {
  int64_t limit = 0;
  if (rate.empty()) {
    limit = agent.preferences().UploadLimit;
  } else {
    if (!agent.policy().userMay("upload_limit")) {
      return errorf(
          "yükleme hızı sınırı ayarını yönetici ilkesi belirliyor; bu bilgisayarda "
          "değiştirilemez (%s)",
          agent.PolicyPath);
    }
    auto parsed = parseRate(rate);
    if (parsed.err) return parsed.err;
    limit = parsed.value;
    if (Error err = agent.updatePreferences([&](Preferences& p) { p.UploadLimit = limit; })) {
      return err;
    }
  }
  if (limit == 0) {
    out(rate.empty() ? "Yükleme hızı sınırı yok.\n" : "Yükleme hızı sınırı kaldırıldı.\n");
  } else {
    out("Yükleme hızı sınırı: " + formatRate(limit) + "\n");
  }
  return {};
}

Error pauseOnMetered(Agent& agent, const std::string& value, const Output& out) {
  bool on = false;
  if (value == "on" || value == "açık") {
    on = true;
  } else if (value != "off" && value != "kapalı") {
    return errorf("--metered için on ya da off verin, %q değil", value);
  }
  if (Error err = agent.updatePreferences([&](Preferences& p) { p.PauseOnMetered = on; })) {
    return err;
  }
  out(on ? "Ölçülü (kotalı) bağlantıda eşitleme duraklatılacak.\n"
         : "Ölçülü (kotalı) bağlantıda da eşitlenecek.\n");
  return {};
}

}  // namespace kavra
