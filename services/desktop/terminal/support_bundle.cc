// The support bundle: its parts, their redaction and the archive.
#include "terminal/support_bundle.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <regex>
#include <utility>

#include "base/files.h"
#include "base/files_read.h"
#include "base/jsonio.h"
#include "base/plain_errors.h"
#include "base/redact.h"
#include "base/tarball.h"
#include "base/translate.h"
#include "base/visible.h"
#include "platform/system.h"
#include "sync/agent.h"
#include "sync/store/account.h"
#include "sync/store/config_files.h"
#include "sync/store/history.h"
#include "sync/store/prefs.h"
#include "terminal/cli.h"
#include "terminal/doctor.h"
#include "terminal/history.h"

extern char** environ;

namespace kavra {

namespace {

constexpr const char* kHidden = "[gizlendi]";
constexpr size_t kMaxLogBytes = size_t{8} << 20;

std::string hexOf(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

bool nameByte(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

std::string extensionOf(const std::string& element) {
  const size_t dot = element.rfind('.');
  if (dot == std::string::npos || dot == 0 || element.size() - dot > 6) return "";
  return element.substr(dot);
}

}  // namespace

std::string Pseudonyms::pseudonym(const std::string& name, std::string_view prefix) const {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  const std::string input = key_ + '\0' + name;
  EVP_Digest(input.data(), input.size(), md, &n, EVP_sha256(), nullptr);
  return std::string(prefix) + "-" + hexOf(md, 4);
}

void Pseudonyms::add(const std::string& name, const std::string& replacement) {
  if (name.empty()) return;
  names_.emplace(name, replacement);
  // The same name as JSON and the log lines write it.
  std::string json = jsonString(name);
  json = json.substr(1, json.size() - 2);
  if (json != name) names_.emplace(json, replacement);
  std::string shown = visibleControls(name);
  if (shown != name) names_.emplace(shown, replacement);
}

void Pseudonyms::addName(const std::string& name, std::string_view prefix) {
  if (!name.empty()) add(name, pseudonym(name, prefix));
}

void Pseudonyms::addPath(const std::string& path) {
  std::string whole;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string element = path.substr(start, end - start);
    std::string replaced = element;
    if (element.size() >= 3) {
      replaced = pseudonym(element, "ad") + extensionOf(element);
      add(element, replaced);
    }
    if (!whole.empty() || start > 0) whole += '/';
    whole += replaced;
    start = end + 1;
  }
  if (path.find('/') != std::string::npos) add(path, whole);
}

std::string Pseudonyms::apply(std::string text) const {
  // Longest first, so that a path goes whole before its elements.
  std::vector<const std::pair<const std::string, std::string>*> order;
  for (const auto& entry : names_) order.push_back(&entry);
  std::stable_sort(order.begin(), order.end(),
                   [](auto* a, auto* b) { return a->first.size() > b->first.size(); });
  for (const auto* entry : order) {
    const std::string& from = entry->first;
    const std::string& to = entry->second;
    std::string out;
    size_t done = 0;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
      if (at < done) continue;
      const bool startsWord = at == 0 || !nameByte(static_cast<unsigned char>(text[at - 1])) ||
                              !nameByte(static_cast<unsigned char>(from.front()));
      const size_t after = at + from.size();
      const bool endsWord = after == text.size() ||
                            !nameByte(static_cast<unsigned char>(text[after])) ||
                            !nameByte(static_cast<unsigned char>(from.back()));
      if (!startsWord || !endsWord) continue;
      out.append(text, done, at - done);
      out += to;
      done = after;
    }
    if (done == 0) continue;
    out.append(text, done, std::string::npos);
    text = std::move(out);
  }
  return text;
}

std::string redactSecrets(std::string text) {
  static const std::regex secretValue(
      R"re(("[^"]*(token|password|passwd|secret|parola|sifre|şifre)[^"]*"\s*:\s*)"(\\.|[^"\\])*")re",
      std::regex::icase);
  text = std::regex_replace(text, secretValue, std::string("$1\"") + kHidden + "\"");
  return redactText(text);
}

namespace {

std::string capture(const std::function<void(const Output&)>& fn) {
  std::string s;
  fn([&s](std::string_view t) { s.append(t); });
  return s;
}

// The program's lines of the last day in the user's journal, as journalctl
// prints them; empty when there is no journal or nothing in it.
std::string journalLines() {
  int fds[2];
  if (!makeQuietPipe(fds)) return "";
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (devNull >= 0) posix_spawn_file_actions_adddup2(&actions, devNull, STDERR_FILENO);
  const char* argv[] = {"journalctl",   "--user",     "-u", "kavra-desktop",
                        "--since=-24h", "--no-pager", "-o", "short-iso",
                        "-q",           nullptr};
  pid_t pid = -1;
  const int rc =
      posix_spawnp(&pid, "journalctl", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (devNull >= 0) ::close(devNull);
  std::string out;
  if (rc == 0) {
    // The pipe is non-blocking: wait for each piece.
    char buf[65536];
    for (;;) {
      struct pollfd p {
        fds[0], POLLIN, 0
      };
      if (::poll(&p, 1, 30'000) <= 0) break;
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      if (out.size() < kMaxLogBytes) out.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    ::close(fds[0]);
    fds[0] = -1;
    (void)::waitpid(pid, &status, 0);
  }
  if (fds[0] >= 0) ::close(fds[0]);
  if (out.size() > kMaxLogBytes) out.resize(kMaxLogBytes);
  return out;
}

std::string versions() {
  std::string s = std::string("kavra-desktop ") + programVersion + "\n";
  struct utsname u {};
  if (::uname(&u) == 0) {
    s += std::string(u.sysname) + " " + u.release + " " + u.machine + "\n";
  }
  std::string osRelease;
  if (!readFile("/etc/os-release", osRelease)) {
    const size_t at = osRelease.find("PRETTY_NAME=");
    if (at != std::string::npos) {
      s += osRelease.substr(at + 12, osRelease.find('\n', at) - at - 12) + "\n";
    }
  }
  s += std::string(curl_version()) + "\n";
  return s;
}

// The configuration as it is on disk, every token replaced.
std::string settingsOf(const Config& cfg) {
  JsonWriter w(true);
  w.beginObject().key("server").string(cfg.Server).key("folders").beginArray();
  for (const Folder& f : cfg.folders()) {
    w.beginObject()
        .key("id")
        .string(f.ID)
        .key("path")
        .string(f.Path)
        .key("name")
        .string(f.Name)
        .key("server")
        .string(f.Server)
        .key("token")
        .string(f.Token.empty() ? "" : kHidden)
        .key("company")
        .string(f.Company)
        .key("revoked")
        .boolean(f.Revoked)
        .endObject();
  }
  w.endArray().endObject();
  return w.take() + "\n";
}

// The key of this configuration's pseudonyms, kept beside it so that the
// bundles of one computer name the same file alike; made on first use.
std::string pseudonymKey(const std::string& configPath) {
  const size_t slash = configPath.rfind('/');
  const std::string path =
      (slash == std::string::npos ? std::string(".") : configPath.substr(0, slash)) +
      "/support-key";
  std::string key;
  if (!readFile(path, key) && key.size() >= 32) return key;
  unsigned char b[32];
  if (!strongRandom(b, sizeof b)) return "";
  key = hexOf(b, sizeof b);
  (void)writeOwnFile(path, key);  // unkept: this bundle's names are still hidden
  return key;
}

std::string defaultOut() {
  const std::time_t t = std::time(nullptr);
  struct tm tm {};
  ::localtime_r(&t, &tm);
  char name[64];
  std::strftime(name, sizeof name, "kavra-destek-%Y%m%d-%H%M%S.tar.gz", &tm);
  return name;
}

// The archive takes a new name or replaces a regular file, and nothing
// else: a device (/dev/null as root), a pipe, a folder or a link named by
// --out is refused and left as it is. The name itself is replaced by a
// rename, which follows no link.
Error checkOut(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return plainWriteError(osError("stat", path, errno), "destek paketi",
                           "Destek paketi yazılmadı.");
  }
  if (S_ISREG(st.st_mode)) return {};
  const char* what = S_ISLNK(st.st_mode)    ? "bir bağlantı"
                     : S_ISDIR(st.st_mode)  ? "bir klasör"
                     : S_ISFIFO(st.st_mode) ? "adlandırılmış bir boru"
                     : S_ISSOCK(st.st_mode) ? "bir soket"
                                            : "bir aygıt";
  return errorf(
      "destek paketi yazılmadı: %s %s, sıradan bir dosya değil; --out yeni bir dosya adı ya da "
      "var olan bir dosya olmalı",
      path, what);
}

struct Part {
  const char* file;
  const char* what;  // told to the user before writing
  std::string data;
};

}  // namespace

Error supportBundle(const std::string& configPath, const BundleOptions& opts, const Output& out) {
  auto cfg = loadConfig(configPath);
  if (cfg.err) return cfg.err;
  const std::string path = opts.out.empty() ? defaultOut() : opts.out;
  if (Error err = checkOut(path)) return err;

  std::vector<Part> parts = {
      {"BENIOKU.txt", "bu listenin aynısı", ""},
      {"doctor.txt", "kavra-desktop doctor raporu", ""},
      {"status.json", "kavra-desktop status --json", ""},
      {"status-details.txt", "kavra-desktop status --details", ""},
      {"history-passes.json", "teslim geçmişindeki turların özetleri", ""},
      {"history-recent.json", "son 7 günün teslimleri (yol, boyut, MD5, saat)", ""},
      {"log.txt", "son 24 saatin günlük satırları (journalctl)", ""},
      {"versions.txt", "program, işletim sistemi ve libcurl sürümleri", ""},
      {"settings.json", "ayarlar (erişim anahtarları çıkarılmış)", ""},
      {"preferences.json", "tercihler (parolalar çıkarılmış)", ""},
  };
  // The list, told to the user in the chosen language and kept in the
  // bundle in Turkish.
  const auto listText = [&] {
    std::string list = tr(std::string("Kavra destek paketi şunları içerir:")) + "\n";
    for (const Part& p : parts) list += std::string("  ") + p.file + ": " + tr(p.what) + "\n";
    list +=
        tr(std::string("Dosyaların içerikleri, erişim anahtarları ve parolalar pakette yoktur.")) +
        "\n";
    list += tr(std::string(opts.names
                               ? "Dosya, klasör ve şirket adları olduğu gibi bırakıldı (--names)."
                               : "Dosya, klasör ve şirket adları takma adlarla değiştirildi; "
                                 "gerçek adlar için: --names")) +
            "\n";
    return list;
  };
  out(listText());
  // What support reads is in Turkish, whatever the user chose.
  std::optional<TurkishWhile> turkish(std::in_place);
  const std::string list = listText();

  Agent agent;
  agent.ConfigPath = configPath;
  parts[0].data = list;
  parts[1].data = capture([&](const Output& o) { (void)doctor(configPath, false, o); });
  parts[2].data = capture([&](const Output& o) {
    if (Error err = statusJSON(agent, o)) o(err.text() + "\n");
  });
  parts[3].data = capture([&](const Output& o) {
    if (Error err = statusDetails(agent, o)) o(err.text() + "\n");
  });
  HistoryQuery passes;
  passes.passes = true;
  passes.form = HistoryQuery::Form::Json;
  parts[4].data = capture([&](const Output& o) {
    if (Error err = showHistory(configPath, passes, o)) o(err.text() + "\n");
  });
  HistoryQuery recent;
  recent.form = HistoryQuery::Form::Json;
  recent.since = timeAdd(wallNow(), -std::chrono::hours(24 * 7));
  parts[5].data = capture([&](const Output& o) {
    if (Error err = showHistory(configPath, recent, o)) o(err.text() + "\n");
  });
  parts[6].data = journalLines();
  if (parts[6].data.empty()) parts[6].data = "günlükte bu program için son 24 saatte satır yok\n";
  parts[7].data = versions();
  parts[8].data = settingsOf(cfg.value);
  std::string prefs;
  if (Error err = readFile(preferencesPath(configPath), prefs)) prefs = err.text() + "\n";
  parts[9].data = prefs;

  const bool hide = !opts.names && !cfg.value.folders().empty();
  Pseudonyms names(hide ? pseudonymKey(configPath) : "");
  if (hide) {
    for (const Folder& f : cfg.value.folders()) {
      names.addName(f.Path, "klasor");
      names.addName(f.Name, "klasor");
      names.addName(f.Company, "sirket");
      for (const Delivery& d : readHistory(configPath, f.ID).deliveries) names.addPath(d.path);
      const FolderState state = loadState(statePath(configPath, f.ID));
      for (auto row : state.Files) names.addPath(std::string(row.first));
      std::string skipped;
      if (!readFile(folderFilePath(configPath, kSkippedFile, f.ID), skipped)) {
        auto account = decodeSkipped(skipped);
        for (const SkipList& l : account.value.lists) {
          for (const std::string& p : l.paths) names.addPath(p);
        }
      }
    }
  }
  std::vector<TarMember> members;
  for (Part& p : parts) {
    std::string data = redactSecrets(names.apply(std::move(p.data)));
    // Every token, wherever it might have slipped in.
    for (const Folder& f : cfg.value.folders()) {
      for (size_t at; !f.Token.empty() && (at = data.find(f.Token)) != std::string::npos;) {
        data.replace(at, f.Token.size(), kHidden);
      }
    }
    members.push_back({std::string("kavra-destek/") + p.file, std::move(data)});
  }
  auto archive = gzipTar(members, wallNow().sec);
  if (archive.err) return archive.err;
  if (Error err = writeFileAtomic(path, archive.value)) return err;
  turkish.reset();
  out(goFormat(tr("Destek paketi yazıldı: %s"), {path}) + "\n");
  return {};
}

}  // namespace kavra
