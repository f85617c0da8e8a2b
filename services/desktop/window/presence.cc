// The tray icon's state and the notifications, decided from the passes' results.
#include "window/presence.h"

#include <set>

#include "base/markup.h"
#include "base/plain_errors.h"
#include "base/translate.h"
#include "sync/net/client.h"

namespace kavra {

void Presence::seed(const Config& cfg, Agent& agent) {
  std::map<std::string, Mark> seen;
  for (const Folder& f : cfg.folders()) {
    Mark& m = seen[f.ID];
    m.revoked = f.Revoked;
    m.synced = !f.Revoked && !agent.summary(f).state.LastRun.isZero();
  }
  MutexLock lock(mu_);
  for (auto& [id, m] : seen) folders_[id] = m;
}

void Presence::keepOnly(const Config& cfg) {
  MutexLock lock(mu_);
  std::set<std::string> held;
  // A revocation that the configuration shows is kept until the folder's
  // next result, which only comes once it has been connected again.
  for (const Folder& f : cfg.folders()) {
    held.insert(f.ID);
    if (f.Revoked) folders_[f.ID].revoked = true;
  }
  std::erase_if(folders_, [&](const auto& kv) { return !held.count(kv.first); });
}

std::vector<Notice> Presence::result(const Folder& folder, const Result& result, const Error& err) {
  std::vector<Notice> out;
  MutexLock lock(mu_);
  // A folder first seen here was connected after the window started.
  Mark& m = folders_[folder.ID];
  const std::string name = "\"" + folder.Name + "\"";
  if (errorIs(err, errRevoked())) {
    if (!m.revoked) {
      out.push_back({"revoked-" + folder.ID, goFormat(tr("%s bağlantısı kaldırıldı"), {name}),
                     notificationBody(tr("Bağlantı panelden kaldırılmış; klasörü yeniden bağlamak "
                                         "için panelden yeni kod alın."))});
    }
    m = Mark{};
    m.revoked = true;
    return out;
  }
  if (m.revoked) m = Mark{};  // results again: it has been connected again
  // The files over the list's limit: told once, until it is under it again.
  if (result.OverLimit == 0) {
    m.overLimitNoticed = false;
  } else if (!m.overLimitNoticed) {
    m.overLimitNoticed = true;
    out.push_back({"over-limit-" + folder.ID,
                   goFormat(tr("%s: dosyaların bir bölümü gönderilmiyor"), {name}),
                   notificationBody(overLimitText(result.OverLimit))});
  }
  if (err || result.Failed > 0) {
    ++m.failures;
    if (m.failures >= kFailuresToNotice && !m.failNoticed) {
      m.failNoticed = true;
      // Our sentence only; the detail is in the log and the details.
      std::string why =
          err ? plainSentence(err.text()) : goFormat(tr("%d dosya gönderilemedi"), {result.Failed});
      // The server's message among it: shown as text, never as markup.
      out.push_back({"failing-" + folder.ID, goFormat(tr("%s eşitlenemiyor"), {name}),
                     notificationBody(
                         goFormat(tr("Son %d eşitleme başarısız oldu: %s"), {m.failures, why}))});
    }
    return out;
  }
  m.failures = 0;
  m.failNoticed = false;
  if (!m.synced) {
    m.synced = true;
    out.push_back(
        {"synced-" + folder.ID, goFormat(tr("%s eşitlendi"), {name}),
         notificationBody(result.Uploaded > 0
                              ? goFormat(tr("%d dosya Kavra'ya gönderildi."), {result.Uploaded})
                              : std::string(tr("Klasör Kavra ile eşit.")))});
  }
  return out;
}

void Presence::pass(PassEvent event) {
  MutexLock lock(mu_);
  switch (event) {
    case PassEvent::Started:
      ++running_;
      paused_ = false;
      break;
    case PassEvent::Finished:
      if (running_ > 0) --running_;
      break;
    case PassEvent::Paused:
      paused_ = true;
      break;
    case PassEvent::Held:
      break;  // the form hands the hold over with setHold
  }
}

void Presence::setPaused(bool paused) {
  MutexLock lock(mu_);
  paused_ = paused;
}

void Presence::setElsewhere(bool running) {
  MutexLock lock(mu_);
  elsewhere_ = running;
}

void Presence::setHold(Hold hold) {
  MutexLock lock(mu_);
  hold_ = hold;
}

bool Presence::paused() const {
  MutexLock lock(mu_);
  return paused_;
}

TrayState Presence::tray() const {
  MutexLock lock(mu_);
  if (paused_) return TrayState::Paused;
  if (running_ > 0 || elsewhere_) return TrayState::Syncing;
  // Held: the failures before it are old news until the network is back.
  if (hold_ == Hold::Offline) return TrayState::Offline;
  if (hold_ == Hold::Metered) return TrayState::Metered;
  for (const auto& [id, m] : folders_) {
    if (m.revoked || m.failures > 0) return TrayState::Attention;
  }
  return TrayState::Idle;
}

}  // namespace kavra
