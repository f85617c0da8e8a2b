// The settings in force, read afresh, and their changes applied to the pass under way.
#include "sync/settings_service.h"

#include <string>
#include <utility>

#include "base/plain_errors.h"
#include "sync/agent.h"

namespace kavra {

namespace {

// A setting the administrator's policy keeps from users.
Error errPolicy(std::string_view setting, const std::string& path) {
  return errorf("%s ayarını yönetici ilkesi belirliyor; bu bilgisayarda değiştirilemez (%s)",
                std::string(setting), path);
}

// How a setting of the policy is named to users.
std::string_view settingName(std::string_view setting) {
  if (setting == "server") return "sunucu";
  if (setting == "upload_limit") return "yükleme hızı sınırı";
  if (setting == "pause") return "duraklatma";
  if (setting == "proxy") return "vekil sunucu (proxy)";
  if (setting == "ca_file") return "sertifika yetkilisi";
  return setting;
}

}  // namespace

SettingsInForce SettingsService::settings() {
  auto loaded = loadPreferences(preferencesPath(agent_.ConfigPath));
  Preferences own;
  {
    MutexLock lock(prefs_);
    if (!loaded.err) {
      prefsReported_.clear();
      own = loaded.value;
    } else if (loaded.err.text() != prefsReported_) {
      prefsReported_ = loaded.err.text();
      logf(kPreferencesUnreadable, loaded.err);
    }
  }
  return settingsInForce(own, policy(), agent_.now());
}

Policy SettingsService::policy() {
  LoadedPolicy loaded = loadPolicy(agent_.PolicyPath);
  MutexLock lock(policyMu_);
  if (!loaded.error) {
    // What the policy names that this version does not know is said once;
    // the rest of the policy holds.
    const std::string said = loaded.warning ? loaded.warning.text() : "";
    if (!said.empty() && said != policyReported_) logf(kPassFailed, loaded.warning);
    policyReported_ = said;
    return std::move(loaded.policy);
  }
  if (loaded.error.text() != policyReported_) {
    policyReported_ = loaded.error.text();
    logf(kPolicyUnreadable, loaded.error);
  }
  return Policy{};
}

Error SettingsService::mayChange(std::string_view setting) {
  if (policy().userMay(setting)) return {};
  return errPolicy(settingName(setting), agent_.PolicyPath);
}

Error SettingsService::update(const std::function<void(Preferences&)>& fn) {
  MutexLock lock(prefs_);
  const std::string path = preferencesPath(agent_.ConfigPath);
  // A damaged file is replaced only now that the user has chosen something.
  Preferences p = loadPreferences(path).value;
  fn(p);
  if (Error err = savePreferences(path, p)) {
    return plainWriteError(err, "tercih dosyası", "Ayar değişmedi.");
  }
  apply(p);
  return {};
}

Expected<Time> SettingsService::pause(std::optional<Duration> span) {
  if (Error err = mayChange("pause")) return {{}, err};
  if (span && span->count() == 0) return {{}, newError("süre sıfır olamaz")};
  if (span) {
    if (Error err = checkPauseSpan(*span)) return {{}, err};
  }
  const Time from = agent_.now();
  Time until;
  Error err = update([&](Preferences& p) {
    p.pause(from, span.value_or(Duration(0)));
    until = p.pauseEnd(from);
  });
  return {until, err};
}

Error SettingsService::resume() {
  if (Error err = mayChange("pause")) return err;
  return update([](Preferences& p) { p.resume(); });
}

void SettingsService::apply(const Preferences& own) {
  const Time at = agent_.now();
  const SettingsInForce in = settingsInForce(own, policy(), at);
  watchNextChange(in);
  control_.setCap(in.prefs.UploadLimit);
  if (in.prefs.pausedAt(at)) control_.stop(StopReason::Paused);
}

void SettingsService::applyAtNextChange() {
  const int64_t due = nextChange_.load();
  if (due == 0 || agent_.now().unixNanos() < due) return;
  // A damaged file counts as the defaults, as at the start of the pass.
  apply(loadPreferences(preferencesPath(agent_.ConfigPath)).value);
}

void SettingsService::watchNextChange(const SettingsInForce& in) {
  nextChange_.store(in.nextChange.isZero() ? 0 : in.nextChange.unixNanos());
}

}  // namespace kavra
