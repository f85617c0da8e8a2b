// The proxy words of the terminal.
#include "terminal/proxy_words.h"

#include <unistd.h>

#include <optional>
#include <set>

#include "base/files.h"
#include "base/files_read.h"
#include "base/pathutil.h"
#include "base/plain_errors.h"
#include "base/redact.h"
#include "base/translate.h"
#include "base/visible.h"
#include "sync/net/proxy.h"
#include "sync/store/config_files.h"
#include "sync/store/prefs.h"
#include "sync/store/proxy_auth.h"
#include "terminal/flags.h"

namespace kavra {

namespace {

// The line break is joined on first so that text and break go out in one write. A failed write is
// ignored, as there is nowhere else to report it.
void writeErr(const std::string& text) {
  const std::string line = text + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// Gives 1, the exit code for a command that was understood but failed; wrong usage gives 2.
// Control characters are made visible because the message can quote paths and user input.
int fail(const Error& err) {
  writeErr(visibleControls(err.text()));
  return 1;
}

// Standard input whole, without its last line break: the password.
Expected<std::string> readPassword() {
  std::string text;
  char buf[4096];
  for (;;) {
    // The result is signed to keep -1 apart from a length. A read interrupted by a signal is tried
    // again, and 0 marks the end of input.
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {{}, newError("parola standart girdiden okunamadı")};
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // Checked before line breaks are stripped, so they count: 4095 bytes and a newline pass, 4096
    // and a newline do not.
    if (text.size() > 4096) return {{}, newError("parola çok uzun")};
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // All trailing line breaks are gone by now, so a password cannot end in one. Empty input comes
  // back as an empty password, not as an error.
  return {text, {}};
}

// Loads the preferences, lets `fn` edit them and writes them back whole, so fields that `fn`
// leaves alone keep their loaded values.
Error changePrefs(const std::string& configPath, const std::function<void(Preferences&)>& fn) {
  const std::string path = preferencesPath(configPath);
  // A damaged file is replaced only now that the user has chosen something.
  Preferences p = loadPreferences(path).value;
  fn(p);
  if (Error err = savePreferences(path, p)) {
    return plainWriteError(err, "tercih dosyası", "Ayar değişmedi.");
  }
  return {};
}

// Unreadable preferences end the report, since the rest depends on them; unreadable credentials
// only turn into a line of it. Stored settings come first, then what the policy puts in their
// place, then the resulting routes.
Error show(const std::string& configPath, const Output& out) {
  auto prefs = loadPreferences(preferencesPath(configPath));
  if (prefs.err) return errorf("tercih dosyası okunamadı: %v", prefs.err);
  auto auth = loadProxyAuth(configPath);
  const auto v = [](std::string_view t) { return visibleControls(t); };
  std::string text = tr("Vekil sunucu (proxy):") + std::string(" ") +
                     v(proxySettingText(prefs.value.Proxy)) + "\n";
  if (auth.err) {
    text += goFormat(tr("Kullanıcı: okunamadı (%s)"), {v(auth.err.text())}) + "\n";
  } else if (!auth.value.empty()) {
    // Tells only whether a password is stored, not the password itself.
    text += goFormat(tr(auth.value.Password.empty() ? "Kullanıcı: %s (parola yok)"
                                                    : "Kullanıcı: %s (parola kayıtlı)"),
                     {v(auth.value.User)}) +
            "\n";
  }
  text += tr("Ek sertifika yetkilisi (ca_file): ") +
          (prefs.value.CaFile.empty() ? tr(std::string("yok")) : v(prefs.value.CaFile)) + "\n";
  // What the administrator's policy puts in place of the user's settings.
  const ProxySettings in = proxySettingsInForce(prefs.value, loadPolicy(policyPath()).policy);
  // The policy's, or the default where it keeps the setting without one.
  if (in.proxyFromPolicy || in.proxy != prefs.value.Proxy) {
    text += tr("Yönetici ilkesinin vekil sunucusu (geçerli olan): ") +
            v(proxySettingText(in.proxy)) + "\n";
  }
  if (in.caFromPolicy || in.caFile != prefs.value.CaFile) {
    text += tr("Yönetici ilkesinin sertifika yetkilisi (geçerli olan): ") +
            (in.caFile.empty() ? tr(std::string("sistemin")) : v(in.caFile)) + "\n";
  }
  // The way each server of the configuration is reached now.
  std::set<std::string> servers;
  // Folders that share a server give one line, as the set drops duplicates.
  auto cfg = loadConfig(configPath);
  if (!cfg.err && cfg.value.Folders) {
    for (const Folder& f : *cfg.value.Folders) servers.insert(f.Server);
  }
  // With no folders, or a configuration that cannot be loaded, the default server still gets a
  // route line.
  if (servers.empty()) servers.insert(defaultServer);
  auto route = routeFromSettings(configPath);
  for (const std::string& server : servers) {
    NetRoute r = route(server + "/api/desktop/");
    text += v(server) + ": " + (r.proxy.empty() ? tr(std::string("doğrudan")) : v(r.label)) + "\n";
  }
  out(text);
  return {};
}

}  // namespace

// Returns the exit code: 0 for success or help, 1 for a failure, 2 for wrong usage. The shape of
// the command is checked first, then `show` is answered, and only then is the policy asked, so a
// user who may change nothing can still look.
int proxyWord(const std::vector<std::string>& args, const Output& out) {
  FlagSet flags("proxy");
  flags.setTurkish();
  flags.setTranslated();
  std::string* config = flags.String("config", defaultConfigPath(), "ayar dosyası");
  std::string* user = flags.String("user", "", "vekil sunucunun kullanıcı adı (set ile)");
  bool* passwordStdin =
      flags.Bool("password-stdin", false, "parolayı standart girdiden oku (set ile)");
  bool* remove = flags.Bool("remove", false, "ek sertifika yetkilisini kaldır (ca ile)");
  // Flags may come before, between and after the words.
  std::vector<std::string> words;
  std::vector<std::string> rest = args;
  for (;;) {
    // Parsing stops at each plain word, which is moved to `words` before the remainder is parsed
    // again. For "set ADRES --user AD" the first round yields "set", the second ADRES, and the
    // third takes --user and leaves nothing. Flag values persist between rounds because the set is
    // the same.
    if (Error err = flags.parse(rest)) return errorIs(err, errHelp()) ? 0 : 2;
    rest = flags.args();
    if (rest.empty()) break;
    words.push_back(rest.front());
    rest.erase(rest.begin());
  }
  // Has to come before `verb`, a reference into `words` that would dangle if the vector grew
  // later.
  if (words.empty()) words.push_back("show");
  const std::string& verb = words[0];
  // Counts the verb itself: "set ADRES" and "ca DOSYA" are 2 words, "ca --remove" is 1, and so are
  // the others.
  const size_t want = verb == "set" ? 2 : verb == "ca" ? (*remove ? 1 : 2) : 1;
  const bool known =
      verb == "show" || verb == "set" || verb == "none" || verb == "system" || verb == "ca";
  // A flag that does not belong to the verb is wrong usage rather than being ignored, as with
  // "none --user AD".
  if (!known || words.size() != want || ((!user->empty() || *passwordStdin) && verb != "set") ||
      (*remove && verb != "ca")) {
    writeErr(
        tr("Kullanım:\n"
           "  kavra-desktop proxy [show]\n"
           "  kavra-desktop proxy set ADRES [--user AD] [--password-stdin]\n"
           "  kavra-desktop proxy none\n"
           "  kavra-desktop proxy system\n"
           "  kavra-desktop proxy ca DOSYA\n"
           "  kavra-desktop proxy ca --remove"));
    return 2;
  }
  const std::string& cfg = *config;
  if (verb == "show") {
    if (Error err = show(cfg, out)) return fail(err);
    return 0;
  }
  // Settings the administrator's policy keeps from users stay as they are.
  const Policy policy = loadPolicy(policyPath()).policy;
  // The policy's name for the setting: set, none and system all change "proxy".
  const std::string_view setting = verb == "ca" ? "ca_file" : "proxy";
  if (!policy.userMay(setting)) {
    return fail(errorf("%s ayarını yönetici ilkesi belirliyor; bu bilgisayarda değiştirilemez (%s)",
                       std::string(verb == "ca" ? "sertifika yetkilisi" : "vekil sunucu"),
                       policyPath()));
  }
  // Lets keepProxySetting edit the preferences through changePrefs, with the configuration path
  // already bound.
  const PreferencesUpdate update = [&](const std::function<void(Preferences&)>& fn) {
    return changePrefs(cfg, fn);
  };
  if (verb == "none" || verb == "system") {
    // "system" is stored as an empty setting. Neither verb takes a user name, hence nullopt.
    const std::string setting = verb == "none" ? std::string(kProxyNone) : std::string();
    if (Error err = keepProxySetting(cfg, setting, std::nullopt, update)) return fail(err);
    if (verb == "none") {
      out(tr(std::string("Vekil sunucu kullanılmayacak: Kavra sunucusuna doğrudan bağlanılacak.")) +
          "\n");
    } else {
      out(tr(std::string("Vekil sunucu sistemden alınacak: önce ortam değişkenleri (https_proxy), "
                         "sonra masaüstünün ayarı.")) +
          "\n");
    }
    return 0;
  }
  if (verb == "set") {
    // The address and the flags are checked before standard input is read, so a mistake there does
    // not wait for a password.
    auto address = normalizeProxyAddress(words[1]);
    if (address.err) return fail(address.err);
    if (*passwordStdin && user->empty()) {
      return fail(newError("--password-stdin için --user AD da verin"));
    }
    // Stays empty without --user. With --user alone the password is left empty, which `show`
    // reports as "parola yok".
    std::optional<ProxyAuth> auth;
    if (!user->empty()) {
      auth.emplace();
      auth->User = *user;
      if (*passwordStdin) {
        auto pw = readPassword();
        if (pw.err) return fail(pw.err);
        auth->Password = pw.value;
      }
    }
    if (Error err = keepProxySetting(cfg, address.value, auth, update)) return fail(err);
    std::string text =
        auth ? goFormat(tr("Vekil sunucu: %s, kullanıcı %s"), {address.value, auth->User})
             : goFormat(tr("Vekil sunucu: %s"), {address.value});
    // The line break goes out separately so that it does not pass through visibleControls.
    out(visibleControls(text));
    out("\n");
    return 0;
  }
  // ca
  if (*remove) {
    // Succeeds as well when no extra authority was set.
    if (Error err = changePrefs(cfg, [](Preferences& p) { p.CaFile.clear(); })) return fail(err);
    out(tr(std::string(
            "Ek sertifika yetkilisi kaldırıldı: yalnızca sistemin yetkililerine güvenilecek.")) +
        "\n");
    return 0;
  }
  // Stored as an absolute path, because a relative one would name another file to a process
  // started in a different directory.
  auto abs = absPath(words[1]);
  if (abs.err) return fail(abs.err);
  std::string pem;
  // The size limit, 16 << 20, is 16 MiB.
  if (Error err = readFile(abs.value, pem, 0, size_t{16} << 20)) {
    return fail(errorf("sertifika dosyası okunamadı: %v", err));
  }
  // Looks for the PEM header only, which turns away a binary DER certificate before the
  // preferences change.
  if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return fail(errorf("%s PEM biçiminde bir sertifika içermiyor", abs.value));
  }
  // Keeps the path and not the contents, so the file has to remain in place.
  if (Error err = changePrefs(cfg, [&](Preferences& p) { p.CaFile = abs.value; })) {
    return fail(err);
  }
  out(goFormat(tr("Ek sertifika yetkilisi: %s (sistemin yetkililerine ek olarak güvenilecek)"),
               {visibleControls(abs.value)}) +
      "\n");
  return 0;
}

}  // namespace kavra
