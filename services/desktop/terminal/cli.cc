// The command-line entry: window or subcommand, flags, status, and the folder subcommands.
#include "terminal/cli.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "base/files.h"
#include "base/logline.h"
#include "base/pathutil.h"
#include "base/translate.h"
#include "base/visible.h"
#include "platform/service_manager.h"
#include "platform/service_user.h"
#include "platform/system.h"
#include "sync/diag/history_report.h"
#include "sync/diag/status_report.h"
#include "sync/store/config_files.h"
#include "sync/store/language.h"
#include "sync/store/progress_file.h"
#include "terminal/commands.h"
#include "terminal/connect_from.h"
#include "terminal/doctor.h"
#include "terminal/flags.h"
#include "terminal/live_line.h"
#include "terminal/policy_report.h"
#include "terminal/preferences.h"
#include "terminal/proxy_words.h"
#include "terminal/service_link.h"
#include "terminal/support_bundle.h"

namespace kavra {

namespace {}  // namespace

void writeStdout(std::string_view text) { (void)writeAll(STDOUT_FILENO, text, "stdout"); }
void writeStderr(std::string_view text) { (void)writeAll(STDERR_FILENO, text, "stderr"); }

std::string usageText() {
  return std::string("Kullanım:\n") +
         "  kavra-desktop                     (pencere)\n"
         "  kavra-desktop connect --server " +
         defaultServer +
         " --code KOD --folder KLASÖR\n"
         "  kavra-desktop run [--interval 30s]\n"
         "  kavra-desktop once\n"
         "  kavra-desktop status\n"
         "  kavra-desktop remove --folder KLASÖR";
}

namespace {

// The usage text for a word the program does not know; on a terminal one
// line more points to the listing of every word.
void writeUsage() {
  std::string text = usageText() + "\n";
  if (::isatty(STDERR_FILENO) == 1) {
    text += tr(std::string("Tüm kelimeler: kavra-desktop help")) + "\n";
  }
  writeStderr(text);
}

}  // namespace

Error removeFolder(Agent& agent, const std::string& path, const Output& out) {
  auto abs = absPath(path);
  if (abs.err) return abs.err;
  auto cfg = loadConfig(agent.ConfigPath);
  if (cfg.err) return cfg.err;
  auto folder = cfg.value.find(abs.value);
  if (!folder) return errorf("bağlı değil: %s", abs.value);
  if (Error err = agent.Remove(folder->ID)) return err;
  out("Klasör bu bilgisayarda bırakıldı. Kavra'daki bağlantıyı \"Bulut klasörleri\" sayfasından "
      "kaldırın.\n");
  return {};
}

namespace {

// The write end of the pipe that carries caught signals to the watch thread.
std::atomic<int> signalPipe{-1};

// Each caught signal travels as one byte holding its number; kQuit ends the
// watch.
constexpr char kQuit = 'q';

extern "C" void onWatchedSignal(int sig) {
  int saved = errno;
  char byte = static_cast<char>(sig);
  int fd = signalPipe.load();
  if (fd >= 0) (void)::write(fd, &byte, 1);
  errno = saved;
}

// Turns the first SIGINT or SIGTERM into a stop request and hands every one
// to `onSignal` while it lives; afterwards the signals' earlier dispositions (the
// default actions) apply again. Libraries may have started threads of
// their own before main, so a handler is used rather than a blocked mask:
// whichever thread takes the signal only writes one byte to a pipe.
class SignalWatch {
 public:
  // `onSignal`, when given, runs on the watch thread for each signal, with
  // its number.
  explicit SignalWatch(std::stop_source stop, std::function<void(int)> onSignal = {})
      : stop_(std::move(stop)), onSignal_(std::move(onSignal)) {
    static int fds[2] = {-1, -1};
    // The pipe lives as long as the process, so that a handler still
    // running on another thread never writes into a reused descriptor.
    if (fds[0] < 0 && makeQuietPipe(fds)) signalPipe = fds[1];
    readFd_ = fds[0];
    if (readFd_ < 0) return;  // no pipe: the signals keep their default actions
    char stale;
    while (::read(readFd_, &stale, 1) > 0) {
    }
    thread_ = std::thread([this] { watch(); });
    struct sigaction act {};
    act.sa_handler = onWatchedSignal;
    act.sa_flags = SA_RESTART;
    sigemptyset(&act.sa_mask);
    ::sigaction(SIGINT, &act, &oldInt_);
    ::sigaction(SIGTERM, &act, &oldTerm_);
  }

  ~SignalWatch() {
    if (!thread_.joinable()) return;
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    char byte = kQuit;
    int fd = signalPipe.load();
    if (fd >= 0) (void)::write(fd, &byte, 1);
    thread_.join();
  }

  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  void watch() {
    for (;;) {
      struct pollfd p {
        readFd_, POLLIN, 0
      };
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
      char byte = 0;
      while (::read(readFd_, &byte, 1) > 0) {
        if (byte == kQuit) return;
        stop_.request_stop();
        if (onSignal_) onSignal_(byte);
      }
    }
  }

  std::stop_source stop_;
  std::function<void(int)> onSignal_;
  int readFd_ = -1;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  std::thread thread_;
};

bool isWindowForm(const std::vector<std::string>& args) {
  if (args.empty()) return true;
  const std::string& first = args[0];
  return (first.size() >= 5 && first.compare(0, 5, "-psn_") == 0) || first == "--hidden";
}

void configureAgent(Agent& agent) {
  agent.Refresh = std::chrono::seconds(600);
  agent.Logf = [](const std::string& message) { logLine(message); };
}

int finish(const Error& err) {
  if (!err) return 0;
  // An error may quote the server's message.
  writeStderr(forStderr(err.text(), visibleControls) + "\n");
  return 1;
}

// The value of the last --config among `args` (any of the flag's forms),
// else `fallback`. Reading the flags proper says what they mean.
std::string configArgument(const std::vector<std::string>& args, const std::string& fallback) {
  std::string found = fallback;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    for (std::string_view name : {"--config", "-config"}) {
      if (a == name && i + 1 < args.size()) {
        found = args[i + 1];
      } else if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 &&
                 a[name.size()] == '=') {
        found = a.substr(name.size() + 1);
      }
    }
  }
  return found;
}

int runWindowForm(const std::vector<std::string>& args, const WindowFunc& window) {
  Agent agent;
  configureAgent(agent);
  agent.ConfigPath = defaultConfigPath();
  return finish(window(agent, !args.empty() && args[0] == "--hidden"));
}

// The flags of the words; each is set only for the words that take it.
struct WordFlags {
  std::string *server = nullptr, *code = nullptr, *folder = nullptr;
  Duration* interval = nullptr;
  bool* hidden = nullptr;
  Duration* pauseFor = nullptr;    // pause
  std::string* upload = nullptr;   // limit
  std::string* metered = nullptr;  // limit
  bool *details = nullptr, *json = nullptr;
  std::string* statusFilter = nullptr;                // status
  std::string* fromList = nullptr;                    // connect
  std::string *since = nullptr, *pathGlob = nullptr;  // history
  bool *passes = nullptr, *compare = nullptr, *csv = nullptr;
  std::string* bundleOut = nullptr;  // support-bundle
  bool* realNames = nullptr;
};

// Whether the listing of `word`'s flags follows the chosen language: the
// words of our own always, the other words only on a terminal, so that what
// they write to pipes is the same in every language.
bool translatedHelpOf(const std::string& word) {
  return !findCommand(word)->firstWord || ::isatty(STDERR_FILENO) == 1;
}

// Declares `word`'s own flags on `flags` into `f`; false for a word that
// has no branch here.
bool declareFlags(const std::string& word, bool translatedHelp, FlagSet& flags, WordFlags& f) {
  if (word == "connect") {
    f.server = flags.String(
        "server", "",
        (translatedHelp ? tr(std::string("Kavra adresi, ör.")) : std::string("Kavra adresi, ör.")) +
            " " + defaultServer);
    f.code = flags.String("code", "", "panelde \"Bağlantı ekle → Bu bilgisayar\"ın verdiği kod");
    f.folder = flags.String("folder", "", "izlenecek klasör");
    f.fromList = flags.String(
        "from", "", "klasör,kod[,sunucu] satırlarından oluşan liste (CSV): hepsini bağla");
  } else if (word == "run") {
    f.interval =
        flags.DurationFlag("interval", std::chrono::seconds(30), "klasörlerin taranma aralığı");
  } else if (word == "remove") {
    f.folder = flags.String("folder", "", "bırakılacak klasör");
  } else if (word == "window") {
    f.hidden = flags.Bool("hidden", false, "pencereyi göstermeden başlat");
  } else if (word == "pause") {
    f.pauseFor = flags.DaysFlag(
        "for", Duration(0),
        "bu kadar süre duraklat, ör. 90m, 1h, 2d (ya da 2g: gün); verilmezse sürdürülene kadar");
  } else if (word == "limit") {
    f.upload = flags.String("upload", "",
                            "yükleme hızı sınırı, ör. 2MB/s, 500KB/s, 10Mbit/s; 0 sınırı kaldırır");
    f.metered = flags.String("metered", "", "ölçülü (kotalı) bağlantıda duraklat: on ya da off");
  } else if (word == "status") {
    f.details =
        flags.Bool("details", false, "gönderilmeyen dosyaları, son hatayı ve süren turu da göster");
    f.json = flags.Bool("json", false, "durumu makinenin okuyacağı biçimde (JSON) yaz");
    f.statusFilter = flags.String(
        "filter", "", "yalnızca yolunda, adında ya da şirketinde bu metin geçen klasörler");
  } else if (word == "history") {
    f.folder = flags.String("folder", "", "yalnızca bu klasörün geçmişi; verilmezse hepsi");
    f.since = flags.String("since", "", "bu tarihten beri, ör. 2025-03-01");
    f.pathGlob = flags.String("path", "", "yalnızca bu kalıba uyan dosyalar, ör. 'Banka/*.pdf'");
    f.passes = flags.Bool("passes", false, "dosyalar yerine turların özetlerini göster");
    f.compare = flags.Bool("compare", false, "her dosyayı diskteki bugünkü sürümüyle karşılaştır");
    f.json = flags.Bool("json", false, "makinenin okuyacağı biçimde (JSON) yaz");
    f.csv = flags.Bool("csv", false, "tablo olarak (CSV) yaz");
  } else if (word == "doctor") {
    f.json = flags.Bool("json", false, "denetimleri makinenin okuyacağı biçimde (JSON) yaz");
  } else if (word == "support-bundle") {
    f.bundleOut =
        flags.String("out", "", "paketin yazılacağı dosya; verilmezse bu klasörde tarihli bir ad");
    f.realNames =
        flags.Bool("names", false, "dosya, klasör ve şirket adlarını takma adlarla değiştirme");
  } else if (word != "once" && word != "resume" && word != "policy") {
    // Any word with flags of its own has its branch above.
    return false;
  }
  return true;
}

// `run`: passes until a signal. The first lets the pass under way finish;
// the second cuts it.
void runUntilSignalled(Agent& agent, LiveLine& live, Duration interval) {
  std::stop_source stop;
  int signals = 0;  // touched by the watch thread only
  std::mutex endMu;
  std::condition_variable ended;
  bool returned = false;  // GUARDED_BY(endMu)
  SignalWatch watch(stop, [&](int sig) {
    if (++signals == 1) {
      (void)notifyServiceManager("STOPPING=1");
      // The first lets the pass finish, as always; the terminal is told
      // how to stop sooner.
      if (agent.Progress.snapshot().active()) {
        live.say(
            tr("Durdurma isteği alındı: süren tur bitince program kapanacak. Hemen "
               "durdurmak için Ctrl-C'ye yeniden basın."));
      }
      return;
    }
    // The second cuts the pass. Where that cannot happen at once (a
    // long scan of a large folder), the signal ends the process
    // itself: every file of ours is replaced whole, so none is left
    // half written.
    agent.StopNow();
    live.say(tr("Hemen durduruluyor: süren gönderim kesildi."));
    std::unique_lock lock(endMu);
    if (!ended.wait_for(lock, std::chrono::milliseconds(1500), [&] { return returned; })) {
      if (live.enabled()) writeStderr("\r\033[K");
      std::_Exit(128 + sig);
    }
  });
  linkToServiceManager(agent);
  agent.Run(stop.get_token(), interval);
  {
    std::scoped_lock lock(endMu);
    returned = true;
  }
  ended.notify_all();
}

// `run` or `once`: the passes, with a live line on a terminal and the
// progress shared with other processes. `interval`: run's.
Error runPasses(Agent& agent, const std::string& word, const Duration* interval) {
  keepLargeBlocksMapped();
  Error err;
  {
    // On a terminal one live line shows the pass; log lines erase it first.
    LiveLine live(agent.Progress, STDERR_FILENO);
    if (live.enabled()) agent.Logf = [&live](const std::string& message) { live.log(message); };
    ProgressFile shared(agent.Progress, agent.ConfigPath);
    if (word == "once") {
      err = agent.Once();
    } else {
      runUntilSignalled(agent, live, *interval);
    }
    configureAgent(agent);
  }
  return err;
}

// `history`: the delivery history as the flags ask.
int historyWord(const std::string& config, const WordFlags& f) {
  HistoryQuery q;
  q.folder = *f.folder;
  q.pathGlob = *f.pathGlob;
  q.passes = *f.passes;
  q.compare = *f.compare;
  q.form = *f.json  ? HistoryQuery::Form::Json
           : *f.csv ? HistoryQuery::Form::Csv
                    : HistoryQuery::Form::Text;
  if (!f.since->empty()) {
    auto t = parseSince(*f.since);
    if (t.err) return finish(t.err);
    q.since = t.value;
  }
  return finish(showHistory(config, q, writeStdout, shownOnStdout()));
}

// `connect`: one folder, or every row of a list.
int connectWord(Agent& agent, const WordFlags& f) {
  if (!f.fromList->empty()) {
    if (!f.code->empty() || !f.folder->empty()) {
      writeStderr("--from ile --code ya da --folder birlikte verilemez\n");
      return 2;
    }
    return finish(connectFromFile(agent, *f.fromList, *f.server, writeStdout, writeStderr));
  }
  auto connected = agent.Connect(*f.server, *f.code, *f.folder);
  if (connected.err) return finish(connected.err);
  writeStdout(goFormat(
      "\"%s\" klasörü %s şirketine bağlandı. Eşitlemek için: kavra-desktop run\n",
      {forStdout(connected.value.Name), forStdout(connected.value.Company, visibleControls)}));
  return 0;
}

// The word, its flags read.
int runWord(const std::string& word, const std::string& config, const WordFlags& f, Agent& agent,
            const WindowFunc& window) {
  if (word == "status") {
    if (*f.json) return finish(statusJson(agent, writeStdout, shownOnStdout()));
    return finish(statusListing(agent, writeStdout, *f.details, *f.statusFilter, shownOnStdout()));
  }
  if (word == "doctor") return doctor(config, *f.json, writeStdout);
  if (word == "support-bundle") {
    return finish(supportBundle(config, {*f.bundleOut, *f.realNames}, writeStdout));
  }
  if (word == "policy") return finish(showPolicy(agent, writeStdout));
  if (word == "history") return historyWord(config, f);
  if (word == "connect") return connectWord(agent, f);
  if (word == "run" || word == "once") return finish(runPasses(agent, word, f.interval));
  if (word == "pause") return finish(pauseSyncing(agent, *f.pauseFor, writeStdout));
  if (word == "resume") return finish(resumeSyncing(agent, writeStdout));
  if (word == "limit" && !f.metered->empty()) {
    if (Error err = pauseOnMetered(agent, *f.metered, writeStdout); err || f.upload->empty()) {
      return finish(err);
    }
  }
  if (word == "limit") return finish(limitUploads(agent, *f.upload, writeStdout));
  if (word == "remove") return finish(removeFolder(agent, *f.folder, writeStdout));
  return finish(window(agent, *f.hidden));
}

// The words answered before the word's flags are declared (the version,
// an unknown word, help, proxy), with the exit status; nothing for the
// other words, whose texts are then in the chosen language.
std::optional<int> wordWithoutFlags(const std::vector<std::string>& args, bool system) {
  const std::string& word = args[0];
  if (word == "--version" || word == "version") {
    writeStdout(std::string("kavra-desktop ") + programVersion + "\n");
    return 0;
  }
  // Our own texts in the chosen language: KAVRA_LANGUAGE, else the
  // preferences beside the configuration, looked for among the arguments
  // already, since a listing of flags is written while they are read.
  // The window chooses for itself, in its module, once GTK has set the locale.
  if (word != "window") {
    startLanguage(
        chosenLanguage(configArgument(args, system ? serviceConfigPath() : defaultConfigPath())));
  }
  const Command* command = findCommand(word);
  if (!command) {
    writeUsage();
    return 2;
  }
  if (word == "help") {
    writeStdout(helpText());
    return 0;
  }
  if (word == "proxy") return proxyWord({args.begin() + 1, args.end()}, writeStdout);
  return std::nullopt;
}

}  // namespace

int runEntry(const std::vector<std::string>& given, const WindowFunc& window) {
  if (isWindowForm(given)) return runWindowForm(given, window);
  // `--system WORD ...`: the word on the system service's configuration,
  // as the service's user.
  const bool system = given[0] == "--system";
  const std::vector<std::string> args(given.begin() + (system ? 1 : 0), given.end());
  if (system) {
    if (args.empty() || args[0] == "window" || isWindowForm(args)) {
      writeUsage();
      return 2;
    }
    if (Error err = becomeServiceUser()) return finish(err);
  }

  const std::string& word = args[0];
  if (std::optional<int> status = wordWithoutFlags(args, system)) return *status;
  FlagSet flags(word);
  // The words added since the first speak Turkish (English when chosen),
  // listing and complaints alike; the first words keep their complaints.
  if (!findCommand(word)->firstWord) flags.setTurkish();
  const bool translatedHelp = translatedHelpOf(word);
  if (translatedHelp) flags.setTranslated();
  std::string* config =
      flags.String("config", system ? serviceConfigPath() : defaultConfigPath(), "ayar dosyası");
  Agent agent;
  configureAgent(agent);
  WordFlags f;
  if (!declareFlags(word, translatedHelp, flags, f)) {
    writeUsage();
    return 2;
  }
  if (Error err = flags.parse({args.begin() + 1, args.end()})) {
    return errorIs(err, errHelp()) ? 0 : 2;
  }
  agent.ConfigPath = *config;
  // The service as the system starts it (`run`, as its user, with the right
  // to read any folder), and an administrator's `--system` word.
  agent.Service = system || readsBeyondItsUser();
  if (word != "window") startLanguage(chosenLanguage(*config));
  return runWord(word, *config, f, agent, window);
}

}  // namespace kavra
