// The terminal's words for the preferences file: pause, resume, limit.
#include "terminal/preferences.h"

#include <optional>

#include "base/translate.h"
#include "sync/store/prefs.h"

namespace kavra {

// A zero span becomes nullopt, a pause without an end. The message follows the agent's answer, not
// `span`: a zero time there means no end, any other is shown as the minute the pause runs out.
Error pauseSyncing(Agent& agent, Duration span, const Output& out) {
  auto until = agent.Pause(span.count() == 0 ? std::nullopt : std::optional<Duration>(span));
  if (until.err) return until.err;
  if (until.value.isZero()) {
    out(std::string(tr("Eşitleme duraklatıldı. Sürdürmek için: kavra-desktop resume")) + "\n");
  } else {
    out(goFormat(tr("Eşitleme %s saatine kadar duraklatıldı. Hemen sürdürmek için: kavra-desktop "
                    "resume"),
                 {formatLocalMinute(until.value)}) +
        "\n");
  }
  return {};
}

Error resumeSyncing(Agent& agent, const Output& out) {
  if (Error err = agent.Resume()) return err;
  out(std::string(tr("Eşitleme sürdürülüyor.")) + "\n");
  return {};
}

// An empty `rate` only reads the current cap and so needs no permission. For a change, the policy
// is asked before the text is parsed, so a user who may not change the cap hears that first.
Error limitUploads(Agent& agent, const std::string& rate, const Output& out) {
  int64_t limit = 0;
  if (rate.empty()) {
    limit = agent.preferences().UploadLimit;
  } else {
    if (Error err = agent.mayChange("upload_limit")) return err;
    auto parsed = parseRate(rate);
    if (parsed.err) return parsed.err;
    limit = parsed.value;
    if (Error err = agent.updatePreferences([&](Preferences& p) { p.UploadLimit = limit; })) {
      return err;
    }
  }
  // Both uses meet here with 0 for no cap: an empty `rate` says there is none, while "0" says it
  // was removed.
  if (limit == 0) {
    out(std::string(rate.empty() ? tr("Yükleme hızı sınırı yok.")
                                 : tr("Yükleme hızı sınırı kaldırıldı.")) +
        "\n");
  } else {
    out(goFormat(tr("Yükleme hızı sınırı: %s"), {formatRate(limit)}) + "\n");
  }
  return {};
}

// Takes on and off or their Turkish words, spelled exactly so; anything else is refused before the
// preferences are touched.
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
  out(std::string(on ? tr("Ölçülü (kotalı) bağlantıda eşitleme duraklatılacak.")
                     : tr("Ölçülü (kotalı) bağlantıda da eşitlenecek.")) +
      "\n");
  return {};
}

}  // namespace kavra
