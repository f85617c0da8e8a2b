// The agent's log formats and their codes.
#include "sync/log_codes.h"

#include <utility>

#include "sync/agent.h"
#include "sync/hold.h"

namespace kavra {

namespace {

struct Known {
  std::string_view format;
  LogCode code;
};

// One row per format of Agent::logf. A code never changes once shipped:
// journals and support scripts search for it.
const std::vector<Known>& known() {
  static const std::vector<Known> rows = {
      {"%s: %d dosya istendi, %d gönderildi, %d gönderilemedi",
       {"pass-summary", "548296feb024411eba6e542703d749eb", 6}},
      {"%s · %s: %v", {"upload-failed", "6f0cc3b5f6614dd59549e2d7e65d953c", 4}},
      {"%s: %v", {"folder-failed", "1bc5aa6999d44797991047dc5bed4a41", 3}},
      {"%s: bağlantı panelden kaldırılmış; klasörü yeniden bağlamak için panelden yeni kod alın",
       {"revoked", "9a852402185b4851a2c06f1e1deac0d3", 3}},
      {"%s: %s", {"folder-notice", "07752522762445d9ae360e013a295d43", 5}},
      {"%s: başka bir işlem bu klasörü şu anda eşitliyor; sonraki tura bırakıldı",
       {"folder-busy", "f740922449694c08852b7bbd3520ffbd", 5}},
      {kHeldElsewhereLine, {"folder-held", "8dd41cdf47e548c390094cfd469c37e0", 4}},
      {"%s: gönderim yarıda bırakıldı; sürdürülünce kaldığı yerden devam edecek",
       {"pass-cut-by-pause", "b1203ca984c84b07b87ea0a72feb2c6c", 5}},
      {"%s: gönderim durduruldu; sonraki eşitlemede kaldığı yerden devam edecek",
       {"pass-cut-by-stop", "d0b760fe8acf4814904643eda91dd14c", 5}},
      {"eşitleme duraklatıldı; sürdürmek için: kavra-desktop resume",
       {"paused", "bd8096511f5848b38bdd963f78250d36", 5}},
      {"eşitleme %s saatine kadar duraklatıldı",
       {"paused-until", "c2867e3621c64eedb0ebfbc3a4db142e", 5}},
      {"eşitleme sürdürülüyor", {"resumed", "3292a60c893944e9952f585814cd3633", 5}},
      {"tercih dosyası okunamadı, varsayılanlar kullanılıyor: %v",
       {"preferences-unreadable", "6253141cf9aa465da63c72babc3bee06", 4}},
      {"%s: teslim geçmişi yazılamadı: %v",
       {"history-unwritable", "3a513ce9e9f34c5e80f163e6e9413d43", 4}},
      {"%v", {"pass-failed", "278287a4c5f44a19be436d64dc84ca8b", 3}},
      {kOfflineLine, {"offline", "fc7e5204d2e24982afa148837c6ca3f7", 5}},
      {kOnlineLine, {"online", "e3577fbc8b0b4b72adb1b41e7d5450e4", 5}},
      {kMeteredLine, {"metered-hold", "04b0617c1ded4f9eb033cbedbbf12760", 5}},
      {kUnmeteredLine, {"metered-resumed", "7be0c800fd5a46308a004225c1bc56fd", 5}},
  };
  return rows;
}

// The formats logged as "other".
constexpr std::string_view kOtherFormats[] = {
    "yönetici ilkesi okunamadı, yok sayılıyor: %v",
    "%s: bu klasörü bu bilgisayarda başka bir işlem gönderiyor (%s); sonraki tura bırakıldı",
    "otomatik başlatma açılamadı: %v",
    "otomatik başlatma güncellenemedi: %v",
    "tercihler yazılamadı: %v",
    "%s: klasörün kimliği kaydedilemedi: %v",
};

const LogCode kOther{"other", "a60b07e381044019b457385c7b753a32", 6};

}  // namespace

const LogCode& logCodeOf(std::string_view format) {
  for (const Known& k : known()) {
    if (k.format == format) return k.code;
  }
  return kOther;
}

const std::vector<std::string_view>& allLogFormats() {
  static const std::vector<std::string_view> formats = [] {
    std::vector<std::string_view> all;
    for (const Known& k : known()) all.push_back(k.format);
    for (std::string_view f : kOtherFormats) all.push_back(f);
    return all;
  }();
  return formats;
}

const std::vector<LogCode>& allLogCodes() {
  static const std::vector<LogCode> codes = [] {
    std::vector<LogCode> all;
    for (const Known& k : known()) all.push_back(k.code);
    all.push_back(kOther);
    return all;
  }();
  return codes;
}

std::vector<std::string> journalFields(std::string_view line, const LogEvent& event) {
  const LogCode& c = logCodeOf(event.format);
  std::vector<std::string> fields;
  fields.push_back("MESSAGE=" + std::string(line));
  fields.push_back("PRIORITY=" + std::to_string(c.priority));
  fields.push_back("MESSAGE_ID=" + std::string(c.messageID));
  fields.push_back("KAVRA_CODE=" + std::string(c.code));
  if (!event.folderID.empty()) fields.push_back("KAVRA_FOLDER=" + std::string(event.folderID));
  fields.push_back("SYSLOG_IDENTIFIER=kavra-desktop");
  return fields;
}

}  // namespace kavra
