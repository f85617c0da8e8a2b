// The run loop as the service manager sees it.
#include "terminal/service_link.h"

#include <cstdlib>
#include <memory>

#include "base/logline.h"
#include "base/visible.h"
#include "platform/service_manager.h"

namespace kavra {

std::string serviceStatusLine(int64_t connected, const PassTally& tally, const Time& at) {
  std::string line = std::to_string(connected) + " klasör bağlı; ";
  if (tally.paused) return line + "eşitleme duraklatıldı";
  line += "son tur " + formatLocalMinute(at) + ": ";
  if (tally.failed > 0) {
    line += std::to_string(tally.failed) + " klasörde hata";
  } else {
    line += "hatasız";
  }
  if (tally.uploaded > 0) line += ", " + std::to_string(tally.uploaded) + " dosya gönderildi";
  return line;
}

namespace {

int64_t connectedFolders(const std::string& configPath) {
  auto cfg = loadConfig(configPath);
  return cfg.err ? 0 : static_cast<int64_t>(cfg.value.folders().size());
}

void notifyStatus(const std::string& line, bool ready) {
  // A folder's name never reaches the status: only counts and times.
  std::string state = ready ? "READY=1\n" : "";
  state += "STATUS=" + visibleControls(line);
  (void)notifyServiceManager(state);
}

}  // namespace

void linkToServiceManager(Agent& agent) {
  if (stderrIsJournal()) {
    agent.LogTo = [](const std::string& message, const LogEvent& event) {
      std::string line = formatLogLine(wallNow(), message);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (!sendJournalEntry(journalFields(line, event))) logLine(message);
    };
  }
  if (std::getenv("NOTIFY_SOCKET") == nullptr) return;

  const Duration watchdog = serviceWatchdogInterval();
  if (watchdog.count() > 0) {
    // Twice per period, so that one late wake-up never trips it.
    agent.AliveEvery = watchdog / 2;
    agent.OnAlive = [] { (void)notifyServiceManager("WATCHDOG=1"); };
  }
  auto tally = std::make_shared<PassTally>();
  agent.OnResult = [tally](const Folder&, const Result& r, const Error& err) {
    ++tally->folders;
    if (err) ++tally->failed;
    tally->uploaded += r.Uploaded;
  };
  const std::string configPath = agent.ConfigPath;
  Agent* a = &agent;
  agent.OnPass = [tally, configPath, a](PassEvent e) {
    if (e == PassEvent::Started) {
      *tally = PassTally();
      return;
    }
    if (e == PassEvent::Held) {
      if (a->hold() != Hold::None) notifyStatus(holdText(a->hold()), false);
      return;
    }
    tally->paused = e == PassEvent::Paused;
    notifyStatus(serviceStatusLine(connectedFolders(configPath), *tally, a->now()), false);
  };
  const int64_t connected = connectedFolders(agent.ConfigPath);
  notifyStatus(std::to_string(connected) + " klasör bağlı; ilk tur başlıyor", true);
}

}  // namespace kavra
