// Stable codes for the agent's log lines, so that a journal can be searched
// by kind of event and by folder; docs/log-codes.md explains each.
//
// Each kind of line is one constant below: its format and its code travel
// together from the call that logs it (Agent::logf takes the constant), so
// rewording a line never changes its code.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavra {

struct LogCode {
  std::string_view code;       // short and stable, e.g. "pass-summary"
  std::string_view messageID;  // 32 lower-case hex digits, the journal's MESSAGE_ID
  int priority = 6;            // syslog's: 3 error, 4 warning, 5 notice, 6 info

  friend constexpr bool operator==(const LogCode&, const LogCode&) = default;
};

// One kind of log line: the format it is made from (goFormat's verbs) and
// its code. Log lines are written in Turkish whatever the language chosen:
// the support bundle reads them back by these formats.
struct LogFormat {
  std::string_view format;
  LogCode code;
};

// A code never changes once shipped: journals and support scripts search
// for it. A new kind of line gets a new code, or "other".

inline constexpr LogFormat kPassSummary{"%s: %d dosya istendi, %d gönderildi, %d gönderilemedi",
                                        {"pass-summary", "548296feb024411eba6e542703d749eb", 6}};
inline constexpr LogFormat kUploadFailed{"%s · %s: %v",
                                         {"upload-failed", "6f0cc3b5f6614dd59549e2d7e65d953c", 4}};
inline constexpr LogFormat kFolderFailed{"%s: %v",
                                         {"folder-failed", "1bc5aa6999d44797991047dc5bed4a41", 3}};
inline constexpr LogFormat kRevoked{
    "%s: bağlantı panelden kaldırılmış; klasörü yeniden bağlamak için panelden yeni kod alın",
    {"revoked", "9a852402185b4851a2c06f1e1deac0d3", 3}};
// A note about a folder: its root, its watch, files over the list's limit.
inline constexpr LogFormat kFolderNotice{"%s: %s",
                                         {"folder-notice", "07752522762445d9ae360e013a295d43", 5}};
inline constexpr LogFormat kFolderBusy{
    "%s: başka bir işlem bu klasörü şu anda eşitliyor; sonraki tura bırakıldı",
    {"folder-busy", "f740922449694c08852b7bbd3520ffbd", 5}};
// A folder whose machine-wide lock another process holds, with the folder's
// name and who holds it (holderWords).
inline constexpr LogFormat kFolderHeld{
    "%s: bu klasörü bu bilgisayarda başka bir işlem gönderiyor (%s); o bırakana kadar eşitleme "
    "turları bu klasörü atlıyor",
    {"folder-held", "8dd41cdf47e548c390094cfd469c37e0", 4}};
inline constexpr LogFormat kPassCutByPause{
    "%s: gönderim yarıda bırakıldı; sürdürülünce kaldığı yerden devam edecek",
    {"pass-cut-by-pause", "b1203ca984c84b07b87ea0a72feb2c6c", 5}};
inline constexpr LogFormat kPassCutByStop{
    "%s: gönderim durduruldu; sonraki eşitlemede kaldığı yerden devam edecek",
    {"pass-cut-by-stop", "d0b760fe8acf4814904643eda91dd14c", 5}};
inline constexpr LogFormat kPaused{"eşitleme duraklatıldı; sürdürmek için: kavra-desktop resume",
                                   {"paused", "bd8096511f5848b38bdd963f78250d36", 5}};
inline constexpr LogFormat kPausedUntil{"eşitleme %s saatine kadar duraklatıldı",
                                        {"paused-until", "c2867e3621c64eedb0ebfbc3a4db142e", 5}};
inline constexpr LogFormat kResumed{"eşitleme sürdürülüyor",
                                    {"resumed", "3292a60c893944e9952f585814cd3633", 5}};
inline constexpr LogFormat kPreferencesUnreadable{
    "tercih dosyası okunamadı, varsayılanlar kullanılıyor: %v",
    {"preferences-unreadable", "6253141cf9aa465da63c72babc3bee06", 4}};
inline constexpr LogFormat kHistoryUnwritable{
    "%s: teslim geçmişi yazılamadı: %v",
    {"history-unwritable", "3a513ce9e9f34c5e80f163e6e9413d43", 4}};
// An error of the pass as a whole, not of one folder.
inline constexpr LogFormat kPassFailed{"%v",
                                       {"pass-failed", "278287a4c5f44a19be436d64dc84ca8b", 3}};
// A hold of the pass loop begins or ends (sync/hold.h).
inline constexpr LogFormat kOffline{
    "çevrimdışı: ağ bağlantısı yok; bağlantı gelince eşitleme kendiliğinden başlayacak",
    {"offline", "fc7e5204d2e24982afa148837c6ca3f7", 5}};
inline constexpr LogFormat kOnline{"ağ bağlantısı geldi; eşitleme başlıyor",
                                   {"online", "e3577fbc8b0b4b72adb1b41e7d5450e4", 5}};
inline constexpr LogFormat kMeteredHold{
    "bağlantı ölçülü (kotalı): eşitleme, ayar gereği ölçülü olmayan bir bağlantıya kadar "
    "bekliyor",
    {"metered-hold", "04b0617c1ded4f9eb033cbedbbf12760", 5}};
inline constexpr LogFormat kMeteredResumed{
    "bağlantı artık ölçülü değil; eşitleme başlıyor",
    {"metered-resumed", "7be0c800fd5a46308a004225c1bc56fd", 5}};

// The code of every other kind of line.
inline constexpr LogCode kOtherCode{"other", "a60b07e381044019b457385c7b753a32", 6};

inline constexpr LogFormat kPolicyUnreadable{"yönetici ilkesi okunamadı, yok sayılıyor: %v",
                                             kOtherCode};
inline constexpr LogFormat kAutostartFailed{"otomatik başlatma açılamadı: %v", kOtherCode};
inline constexpr LogFormat kAutostartUpdateFailed{"otomatik başlatma güncellenemedi: %v",
                                                  kOtherCode};
inline constexpr LogFormat kPreferencesUnwritable{"tercihler yazılamadı: %v", kOtherCode};
inline constexpr LogFormat kRootIdentityUnsaved{"%s: klasörün kimliği kaydedilemedi: %v",
                                                kOtherCode};
// The line of a held folder as earlier versions wrote it: logged no more,
// listed so that their lines are still read by their parts.
inline constexpr LogFormat kFormerFolderHeld{
    "%s: bu klasörü bu bilgisayarda başka bir işlem gönderiyor (%s); sonraki tura bırakıldı",
    kOtherCode};

// What a log line is about, besides its text: its kind and the folder whose
// sync was under way, if any.
struct LogEvent {
  const LogFormat& format;
  std::string_view folderID;
};

// Every kind of line above, those with a code of their own first, then
// those logged as "other". Whoever reads our log lines back (the support
// bundle) finds each line's parts by its format.
std::span<const LogFormat* const> allLogFormats();

// Every code, once, in the order docs/log-codes.md lists them.
const std::vector<LogCode>& allLogCodes();

// The journal entry of one line: MESSAGE (`line`, the log line as it is
// written to standard error, without its line break), PRIORITY, MESSAGE_ID,
// KAVRA_CODE, KAVRA_FOLDER when the line is about a folder, and
// SYSLOG_IDENTIFIER.
std::vector<std::string> journalFields(std::string_view line, const LogEvent& event);

}  // namespace kavra
