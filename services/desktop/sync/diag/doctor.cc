// `doctor`: the configuration and its modes, each folder, this computer's
// limits, and each server from name to answer.
#include "sync/diag/doctor.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "base/files.h"
#include "base/jsonio.h"
#include "base/redact.h"
#include "base/translate.h"
#include "base/visible.h"
#include "platform/limits.h"
#include "sync/net/address.h"
#include "sync/net/client.h"
#include "sync/net/proxy.h"
#include "sync/scan/scan.h"
#include "sync/store/config_files.h"
#include "sync/store/our_files.h"
#include "sync/store/state_reader.h"

namespace kavra {

namespace {

using Level = Check::Level;

// Megabytes here are decimal, 1,000,000 bytes, and the same unit both sets the thresholds and
// divides the amount shown, so the figure a user reads agrees with the level it was given.
constexpr int64_t kMB = 1000 * 1000;
constexpr int64_t kLowSpace = 50 * kMB;
// Free space below 50 MB is a failure, from 50 MB up to just under 500 MB a warning, and exactly
// 500 MB is already fine.
constexpr int64_t kLittleSpace = 500 * kMB;
constexpr int64_t kFewDescriptors = 256;

// The mask drops the file type bits that stat puts in the same field, so a regular file's 0100644
// prints as "0644". What is left needs four octal digits at the most, which fits the buffer with
// its terminator.
std::string octal(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// Adds exactly one record whichever way it goes: each finding returns at once. A missing file is
// only a warning, since nothing has been connected yet, so by itself it does not make anyFailed
// true; a file that exists but cannot be loaded is a failure.
void configChecks(const std::string& configPath, Language lang, std::vector<Check>& out) {
  const std::string dir = parentDir(configPath);
  struct stat st {};
  if (::stat(configPath.c_str(), &st) != 0) {
    out.push_back(
        {Level::Warning, tr(lang, "Yapılandırma"),
         goFormat(tr(lang, "dosya yok: %s"), {configPath}),
         tr(lang, "Henüz klasör bağlanmamış: kavra-desktop connect ile bir klasör bağlayın.")});
    return;
  }
  auto cfg = loadConfig(configPath);
  if (cfg.err) {
    out.push_back({Level::Failure, tr(lang, "Yapılandırma"),
                   goFormat(tr(lang, "okunamadı: %s"), {cfg.err.text()}),
                   tr(lang, "Dosyayı düzeltin ya da silip klasörleri yeniden bağlayın.")});
    return;
  }
  std::vector<std::string> open;
  // Any permission bit for group or others counts, not just reading: 0640 & 077 leaves 040 and is
  // listed, 0600 leaves 0 and is not.
  if (st.st_mode & 077) open.push_back(configPath + " (" + octal(st.st_mode) + ")");
  struct stat dst {};
  if (::stat(dir.c_str(), &dst) == 0 && (dst.st_mode & 077)) {
    open.push_back(dir + " (" + octal(dst.st_mode) + ")");
  }
  // The other files kept beside the configuration are held to the same rule; names that
  // ourFileNamed does not recognise are passed over, so a stranger's file in the directory raises
  // nothing.
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (!ourFileNamed(e->d_name)) continue;
      std::string p = dir + "/" + e->d_name;
      struct stat fst {};
      // lstat looks at the entry itself, so a symbolic link is left out by the regular file test
      // instead of being judged by its own mode bits, which on Linux read as 0777.
      if (::lstat(p.c_str(), &fst) == 0 && S_ISREG(fst.st_mode) && (fst.st_mode & 077)) {
        open.push_back(p + " (" + octal(fst.st_mode) + ")");
      }
    }
    ::closedir(d);
  }
  // readdir gives entries in no fixed order; sorting keeps the message the same from one run to
  // the next.
  std::sort(open.begin(), open.end());
  if (!open.empty()) {
    std::string list;
    for (const std::string& p : open) list += (list.empty() ? "" : ", ") + p;
    out.push_back(
        {Level::Failure, tr(lang, "Yapılandırma"),
         goFormat(tr(lang, "başka kullanıcılar okuyabilir; bağlantı anahtarları açıkta: %s"),
                  {list}),
         goFormat(tr(lang, "İzinleri daraltın: chmod 600 dosyalar, chmod 700 %s"), {dir})});
    return;
  }
  out.push_back({Level::Ok, tr(lang, "Yapılandırma"),
                 goFormat(tr(lang, "%s okunuyor, yalnızca sahibine açık (%d klasör)"),
                          {configPath, cfg.value.folders().size()}),
                 ""});
}

// The directories a pass walks into and watches, the root among them, by
// the scan's own rules (our own files beside `configPath` left out).
int64_t countDirectories(const std::string& root, const std::string& configPath) {
  // Our files in the folder itself stop every pass (the folder check says
  // so); the walk is then counted as if they lay elsewhere.
  auto judged = scanOptionsFor(root, configPath);
  // An error here is not reported: the count goes on with default options, so the watch limit can
  // still be compared.
  const ScanOptions options = judged.err ? ScanOptions() : judged.value;
  int64_t n = 0;
  (void)walkedDirectories(root, options, [&n](std::string_view) { ++n; });
  return n;
}

// Goes from the cheapest question to the dearest and stops at the first answer that makes the rest
// pointless. A revoked folder is reported without touching the disk. The Ok record comes before
// the file count and the watch limit, so a readable folder can have an Ok line followed by
// warnings.
void folderChecks(const std::string& configPath, const Folder& f, Language lang,
                  std::vector<Check>& out) {
  // checksText copies the subject as it stands, so control characters in a path have to be made
  // visible here, before they can reach a terminal.
  const std::string subject = visibleControls(f.Path);
  if (f.Revoked) {
    out.push_back({Level::Warning, subject, tr(lang, "bağlantı panelden kaldırılmış; eşitlenmiyor"),
                   tr(lang, "Panelden yeni bir kod alıp klasörü yeniden bağlayın.")});
    return;
  }
  struct stat st {};
  // stat follows symbolic links, so a folder connected through a link is judged by the directory
  // it points to.
  if (::stat(f.Path.c_str(), &st) != 0) {
    out.push_back({Level::Failure, subject, tr(lang, "klasör bulunamadı"),
                   tr(lang,
                      "Klasör taşındıysa ya da silindiyse yerine koyun, ya da yeni yerini "
                      "kavra-desktop connect ile bağlayın.")});
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    out.push_back({Level::Failure, subject, tr(lang, "bu yol artık bir klasör değil"),
                   tr(lang, "Klasörü yerine koyun ya da doğru klasörü yeniden bağlayın.")});
    return;
  }
  // Opening the directory tests the permission by using it, for the user who runs the check,
  // instead of working it out from mode bits. Nothing is read from it.
  DIR* d = ::opendir(f.Path.c_str());
  if (!d) {
    out.push_back({Level::Failure, subject, tr(lang, "klasör okunamıyor (izin yok)"),
                   tr(lang, "Bu kullanıcıya klasörü okuma izni verin.")});
    return;
  }
  ::closedir(d);
  out.push_back({Level::Ok, subject, tr(lang, "klasör var ve okunuyor"), ""});

  // The count comes from the folder's stored state, not from a fresh walk, so it tells what was
  // last recorded there. Exactly kMaxEntries files give no warning.
  const size_t files = loadState(statePath(configPath, f.ID)).Files.size();
  if (files > kMaxEntries) {
    out.push_back(
        {Level::Warning, subject,
         goFormat(tr(lang, "%d dosya var; her turda yalnızca en yeni %d dosya gönderilir"),
                  {files, kMaxEntries}),
         tr(lang, "Eski yılları ayrı bir klasöre taşıyıp onu ayrıca bağlayın.")});
  }
  // The walk over the whole tree is paid for only where the platform reports a watch limit;
  // without one there is nothing to compare.
  if (std::optional<int64_t> limit = directoryWatchLimit()) {
    const int64_t dirs = countDirectories(f.Path, configPath);
    if (dirs > *limit) {
      // The suggested limit is twice the present need, to leave room for growth, but at least
      // 524288: 300,000 directories give 600,000, while 10,000 give 524,288.
      out.push_back({Level::Warning, subject,
                     goFormat(tr(lang,
                                 "değişiklik izleme sınırı (%d) klasörün %d alt klasörüne "
                                 "yetmiyor; her tur klasörün tamamını tarar"),
                              {*limit, dirs}),
                     goFormat(tr(lang, "Sınırı yükseltin: sysctl fs.inotify.max_user_watches=%d"),
                              {std::max<int64_t>(dirs * 2, 524288)})});
    }
  }
}

void machineChecks(const std::string& configPath, Language lang, std::vector<Check>& out) {
  // A limit that cannot be learned says nothing, and neither does a sufficient one; only a known
  // value under 256 makes a record.
  if (std::optional<int64_t> fds = openFileLimit(); fds && *fds < kFewDescriptors) {
    out.push_back(
        {Level::Warning, tr(lang, "Bilgisayar"),
         goFormat(tr(lang, "açık dosya sınırı düşük (%d)"), {*fds}),
         tr(lang, "Sınırı yükseltin (ulimit -n 1024 ya da hizmet ayarında LimitNOFILE).")});
  }
  // The configuration directory may not exist before the first connect, so the loop climbs to the
  // nearest ancestor that does, whose disk would receive it. With only /home/u present,
  // /home/u/.config/kavra leads to /home/u. The tests for "/", "." and an empty path end the climb
  // where no parent is left.
  std::string dir = parentDir(configPath);
  while (!dir.empty() && ::access(dir.c_str(), F_OK) != 0 && dir != "/" && dir != ".") {
    dir = parentDir(dir);
  }
  std::optional<int64_t> free = freeBytes(dir.empty() ? "." : dir);
  if (!free) return;
  // Integer division rounds down, so 49,999,999 bytes read as "49 MB" and not as the 50 that would
  // contradict the failure below.
  const std::string amount = std::to_string(*free / kMB) + " MB";
  if (*free < kLowSpace) {
    out.push_back({Level::Failure, tr(lang, "Bilgisayar"),
                   goFormat(tr(lang, "yapılandırma diskinde yer kalmadı (%s boş)"), {amount}),
                   tr(lang, "Diskte yer açın: durum dosyaları yazılamazsa eşitleme durur.")});
  } else if (*free < kLittleSpace) {
    out.push_back({Level::Warning, tr(lang, "Bilgisayar"),
                   goFormat(tr(lang, "yapılandırma diskinde az yer var (%s boş)"), {amount}),
                   tr(lang, "Diskte yer açın.")});
  } else {
    out.push_back({Level::Ok, tr(lang, "Bilgisayar"),
                   goFormat(tr(lang, "diskte yer var (%s boş)"), {amount}), ""});
  }
}

// The proxy libcurl would take from the environment, its password hidden.
std::pair<std::string, std::string> proxyFromEnvironment(bool https) {
  // The order matters, as the first variable that is set and not empty wins: the scheme's own
  // before the general ones, lower case before upper. HTTP_PROXY is left out on purpose, because
  // libcurl ignores it: in a CGI program a request's Proxy header would arrive under that name.
  const std::vector<const char*> names =
      https ? std::vector<const char*>{"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}
            : std::vector<const char*>{"http_proxy", "all_proxy", "ALL_PROXY"};
  for (const char* name : names) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    return {hideUserInfo(v), name};
  }
  return {"", ""};
}

// Expects a length of zero or more; the caller removes the sign and says the direction in words.
// 190 gives 3 minutes 10 seconds, 45 gives the seconds alone.
std::string minutesText(int64_t seconds, Language lang) {
  int64_t m = seconds / 60, s = seconds % 60;
  return m > 0 ? goFormat(tr(lang, "%d dk %d sn"), {m, s}) : goFormat(tr(lang, "%d sn"), {s});
}

// Probes the server once and then reads that one result stage by stage: proxy, name, connection,
// certificate, clock, kind of answer. A name that does not resolve or a connection without an
// answer ends the report, since the later stages would have nothing to go on. The proxy is told
// first, so it is on record even when those fail.
void serverChecks(const std::string& server, const DoctorOptions& opts, Language lang,
                  std::vector<Check>& out) {
  const std::string subject = visibleControls(server);
  ServerProbe p = probeServer(server, opts.probe);
  // A route, when given, is the one the probe was handed, so it is reported in place of the
  // environment. runChecks fills it in for each server; the other branch serves options that come
  // without one.
  if (opts.probe.route) {
    const NetRoute& r = *opts.probe.route;
    if (r.proxy.empty()) {
      out.push_back(
          {Level::Ok, subject, tr(lang, "vekil sunucu (proxy) yok: doğrudan bağlanılıyor"), ""});
    } else {
      out.push_back({Level::Ok, subject,
                     goFormat(tr(lang, "vekil sunucu (proxy): %s"), {visibleControls(r.label)}),
                     ""});
    }
  } else {
    auto [proxy, proxyVar] = proxyFromEnvironment(p.https);
    // A server on this same computer is reported as reached directly, whatever the environment
    // names.
    if (isLoopbackHost(p.host)) proxy.clear();
    if (proxy.empty()) {
      out.push_back(
          {Level::Ok, subject, tr(lang, "vekil sunucu (proxy) yok: doğrudan bağlanılıyor"), ""});
    } else {
      out.push_back({Level::Ok, subject,
                     goFormat(tr(lang, "vekil sunucu (proxy): %s (ortam değişkeni %s)"),
                              {visibleControls(proxy), proxyVar}),
                     ""});
    }
  }
  if (p.addresses.empty()) {
    out.push_back({Level::Failure, subject,
                   goFormat(tr(lang, "sunucunun adı çözülemedi: %s (%s)"),
                            {visibleControls(p.host), p.resolveError}),
                   tr(lang, "Adresi ve internet bağlantınızı denetleyin.")});
    return;
  }
  std::string addrs;
  for (const std::string& a : p.addresses) addrs += (addrs.empty() ? "" : ", ") + a;
  out.push_back({Level::Ok, subject, goFormat(tr(lang, "ad çözüldü: %s"), {addrs}), ""});

  if (!p.answered) {
    if (!p.failure) {
      // No transfer began: the authority file in force cannot be used, or
      // libcurl could not start.
      out.push_back(
          {Level::Failure, subject, visibleControls(p.transportError),
           tr(lang, "Bağlantınızı denetleyin; sorun sürerse Kavra yöneticinize bildirin.")});
      return;
    }
    // What the passes would say of the same failure, its advice included.
    const Failure& f = *p.failure;
    std::string detail = p.transportError;
    if (f.kind == FailureKind::CertificateRejected || f.kind == FailureKind::ProxyInspects) {
      // Who signed what the server showed, besides the transport's words.
      if (!p.issuer.empty() && p.issuer == p.subject) {
        // Issuer and subject being equal is the mark of a self-signed certificate; a different
        // issuer points to an authority this computer does not know, possibly an inspecting
        // proxy's.
        detail = goFormat(tr(lang, "sertifika kendinden imzalı (%s); %s"), {p.issuer, detail});
      } else if (!p.issuer.empty()) {
        detail = goFormat(tr(lang,
                             "sertifikayı tanınmayan bir kuruluş imzalamış (%s); arada trafiği "
                             "inceleyen bir vekil sunucu olabilir"),
                          {p.issuer}) +
                 "; " + detail;
      }
    }
    // The catalog holds the sentences that name no proxy; one that does
    // stays as the passes wrote it.
    out.push_back(
        {Level::Failure, subject,
         visibleControls(tr(lang, f.sentence) + goFormat(tr(lang, " (ayrıntı: %s)"), {detail})),
         visibleControls(f.advice.empty() ? "" : tr(lang, f.advice + "."))});
    return;
  }
  out.push_back({Level::Ok, subject, tr(lang, "bağlantı kuruldu"), ""});

  if (p.https) {
    std::string text = tr(lang, "güvenli bağlantı doğrulandı");
    if (!p.issuer.empty()) text += goFormat(tr(lang, "; sertifikayı imzalayan: %s"), {p.issuer});
    Level level = Level::Ok;
    std::string advice;
    if (p.certExpires) {
      // Whole seconds left until expiry. The warning starts below 14 days, 1,209,600 seconds: 13
      // days and 23 hours leave 1,206,000 and warn, exactly 14 days do not.
      const int64_t left = timeSub(*p.certExpires, wallNow()).count() / 1'000'000'000;
      text +=
          goFormat(tr(lang, "; geçerlilik sonu %s"), {formatLocalMinute(p.certExpires->local())});
      if (left < 14 * 86400) {
        level = Level::Warning;
        advice = tr(lang, "Sertifikanın süresi dolmak üzere: Kavra yöneticinize bildirin.");
      }
    }
    // The issuer's name comes out of the server's certificate, so the finished sentence is escaped
    // as a whole before it is stored.
    out.push_back({level, subject, visibleControls(text), advice});
  } else if (!isLoopbackHost(p.host)) {
    // Plain http to this same computer makes no record, as that traffic does not leave the
    // machine.
    out.push_back({Level::Warning, subject, tr(lang, "bağlantı şifresiz (http)"),
                   tr(lang, "Adresi https:// ile yazın.")});
  }

  if (p.serverDate) {
    // Positive when this computer is ahead. With 12:05:00 here and 12:01:50 at the server the
    // difference is 190 seconds, over the default slack of 120, and is told as 3 minutes 10
    // seconds ahead.
    const int64_t off = timeSub(wallNow(), *p.serverDate).count() / 1'000'000'000;
    const int64_t slack = std::chrono::duration_cast<std::chrono::seconds>(opts.clockSlack).count();
    // Both signs are tested, so a slow clock counts like a fast one; a difference equal to the
    // slack still passes.
    if (off > slack || -off > slack) {
      out.push_back({Level::Warning, subject,
                     goFormat(tr(lang, off > 0 ? "bu bilgisayarın saati sunucununkinden %s ileri"
                                               : "bu bilgisayarın saati sunucununkinden %s geri"),
                              {minutesText(off < 0 ? -off : off, lang)}),
                     tr(lang,
                        "Saati otomatik ayarlayın (ağ saati): dosya tarihleri ve duraklatma "
                        "süreleri saate göre hesaplanır.")});
    } else {
      out.push_back({Level::Ok, subject, tr(lang, "saat sunucununkiyle uyumlu"), ""});
    }
  }

  // An answer alone does not prove the address right, since another site or a login page can
  // answer too. This is therefore a failure even after a good connection, with the HTTP status as
  // the clue.
  if (p.kavraLike) {
    out.push_back({Level::Ok, subject, tr(lang, "sunucu Kavra gibi yanıt veriyor"), ""});
  } else {
    out.push_back({Level::Failure, subject,
                   goFormat(tr(lang, "sunucu Kavra gibi yanıt vermiyor (HTTP %d)"), {p.status}),
                   tr(lang, "Adresin Kavra'nın adresi olduğunu denetleyin.")});
  }
}

const char* levelWord(Level l, Language lang) {
  switch (l) {
    case Level::Ok:
      return tr(lang, "tamam");
    case Level::Warning:
      return tr(lang, "uyarı");
    case Level::Failure:
      return tr(lang, "hata");
  }
  // Reached only by a value outside the three levels. A new level needs its word in the switch
  // above and in checksJson, which would otherwise call it "failure".
  return "";
}

}  // namespace

// The configuration and machine checks come first and do not depend on the configuration loading,
// so disk space is reported even when the file is broken. Folders follow in configuration order,
// then the servers gathered along the way.
std::vector<Check> runChecks(const std::string& configPath, Language lang,
                             const DoctorOptions& opts) {
  std::vector<Check> out;
  configChecks(configPath, lang, out);
  machineChecks(configPath, lang, out);
  auto cfg = loadConfig(configPath);
  // No record is added here, because configChecks has already reported on the file; without it
  // there are no folders or servers to go through.
  if (cfg.err) return out;
  // The set probes a server once however many folders name it, and fixes the order of the report.
  std::set<std::string> servers;
  const auto route = routeFromSettings(configPath);
  // The configuration's own server is checked even when no folder uses it.
  if (!cfg.value.Server.empty()) servers.insert(cfg.value.Server);
  for (const Folder& f : cfg.value.folders()) {
    folderChecks(configPath, f, lang, out);
    // A revoked folder no longer syncs, so its server is probed only if something else still names
    // it.
    if (!f.Revoked && !f.Server.empty()) servers.insert(f.Server);
  }
  for (const std::string& s : servers) {
    // An address that cannot be understood costs only its own record; the remaining servers are
    // still checked.
    auto normalized = normalizeServer(s);
    if (normalized.err) {
      out.push_back({Level::Failure, visibleControls(s), tr(lang, "adres anlaşılmadı"),
                     tr(lang, "Klasörü doğru adresle yeniden bağlayın.")});
      continue;
    }
    // The way the passes take to this server, as they would take it now.
    DoctorOptions routed = opts;
    // A route set by the caller is kept. Otherwise it is worked out into this server's own copy of
    // the options: written into shared options, the first server's route would pass the test above
    // and be used for all the others.
    if (!routed.probe.route) routed.probe.route = route(normalized.value + "/api/desktop/");
    serverChecks(normalized.value, routed, lang, out);
  }
  return out;
}

// Warnings do not count, and an empty list has not failed.
bool anyFailed(const std::vector<Check>& checks) {
  for (const Check& c : checks) {
    if (c.level == Level::Failure) return true;
  }
  return false;
}

std::string checksJson(const std::vector<Check>& checks) {
  JsonWriter w;
  w.beginObject();
  w.key("failed").boolean(anyFailed(checks));
  w.key("checks").beginArray();
  for (const Check& c : checks) {
    w.beginObject();
    // These words are fixed and stay out of the translations, unlike levelWord's, so a program can
    // compare them whatever the language of the texts.
    w.key("level").string(c.level == Level::Ok        ? "ok"
                          : c.level == Level::Warning ? "warning"
                                                      : "failure");
    w.key("subject").string(c.subject);
    w.key("text").string(c.text);
    w.key("advice").string(c.advice);
    w.endObject();
  }
  w.endArray();
  w.endObject();
  return w.take() + "\n";
}

std::string checksText(const std::vector<Check>& checks, Language lang) {
  std::string text;
  for (const Check& c : checks) {
    text += "[" + std::string(levelWord(c.level, lang)) + "] " + c.subject + ": " + c.text + "\n";
    // Advice is optional: an empty one leaves no line behind, so an Ok record normally takes a
    // single line.
    if (!c.advice.empty()) text += "        → " + c.advice + "\n";
  }
  return text;
}

}  // namespace kavra
