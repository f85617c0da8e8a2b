// `status`: the listing of the connected folders, with its details and in
// its machine-readable form, each folder read through Agent::summary.
#include "sync/diag/status_report.h"

#include <optional>
#include <string>

#include "base/jsonio.h"
#include "base/jsonread.h"
#include "base/plain_errors.h"
#include "base/translate.h"
#include "base/visible.h"
#include "platform/system_bus.h"
#include "sync/hold.h"
#include "sync/net/proxy.h"
#include "sync/store/account.h"
#include "sync/store/config_files.h"
#include "sync/store/prefs.h"
#include "sync/store/progress_file.h"

namespace kavra {

namespace {

// A path as the terminal shows it: control characters as \xNN, so that a
// file name cannot move the cursor or change colours.
std::string escaped(std::string_view path) {
  std::string out;
  for (char ch : path) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// One text field of a pass's JSON record; "" when absent.
std::string liveField(std::string_view live, const char* key) {
  if (live.empty()) return "";
  simdjson::dom::parser parser;
  auto doc = parseJson(parser, live);
  std::string_view v;
  if (doc.err || doc.value[key].get(v) != simdjson::SUCCESS) return "";
  return std::string(v);
}

// The lines of a pass under way (`live`, its JSON record; nothing when
// empty): its phase and figures, and the file being sent.
std::string passLines(std::string_view live, Shown shown) {
  const std::string phase = liveField(live, "phase_text");
  if (phase.empty()) return "";
  // Only the few fields shown; the whole record is in the JSON form.
  std::string text = "  Şu anda: " + shown(phase);
  if (std::string figures = liveField(live, "figures"); !figures.empty()) {
    text += " · " + shown(figures);
  }
  text += "\n";
  if (std::string current = liveField(live, "current"); !current.empty()) {
    text += "  Gönderilen dosya: " + shown(current, escaped) + "\n";
  }
  return text;
}

// The plain listing's lines of one folder.
std::string folderLines(const Folder& f, const StateSummary& st, Shown shown) {
  // The company and the note come from the server: shown, never obeyed.
  std::string text = goFormat("%s\n  %s · %s\n",
                              {shown(f.Path), shown(f.Company, visibleControls), shown(f.Server)});
  if (f.Revoked) {
    text += "  Bağlantı panelden kaldırılmış; yeniden bağlayın.\n";
  } else if (st.LastRun.isZero()) {
    text += "  Henüz eşitlenmedi.\n";
  } else {
    text += goFormat("  Son eşitleme %s · %d dosya izleniyor\n",
                     {formatLocalMinute(st.LastRun), static_cast<long long>(st.Files)});
    if (!st.Note.empty()) text += goFormat("  Kavra: %s\n", {shown(st.Note, visibleControls)});
  }
  return text;
}

// The line of a folder whose machine-wide lock another process holds;
// nothing when none does. On a terminal only: what `status` writes to pipes
// and files stays as it is, and `status --json` carries the holder there.
std::string heldLine(Agent& agent, const Folder& f, Shown shown) {
  if (f.Revoked || !shown.terminal) return "";
  std::optional<LockHolder> held = agent.heldElsewhere(f);
  if (!held) return "";
  return "  Eşitlenmiyor: " + shown(heldElsewhereText(*held)) + "\n";
}

// What the details add: the account of the last pass and the pass under way.
std::string detailsOf(const std::string& configPath, const Folder& f,
                      const std::optional<SkipAccount>& account, Shown shown) {
  std::string text;
  if (account) {
    const SkipAccount& a = *account;
    if (a.total() == 0) {
      text += "  Son turda gönderilmeyen dosya yok.\n";
    } else {
      text += "  Son turda gönderilmeyen " + groupedCount(a.total()) + " dosya:\n";
      for (size_t i = 0; i < kSkipReasons; ++i) {
        const SkipList& l = a.lists[i];
        if (l.count == 0) continue;
        text += "    " + std::string(skipText(static_cast<SkipReason>(i))) + ": " +
                groupedCount(l.count) + "\n";
        for (size_t k = 0; k < l.paths.size(); ++k) {
          text += "      " + shown(l.paths[k], escaped);
          if (k < l.errors.size() && !l.errors[k].empty())
            text += " (" + shown(l.errors[k], escaped) + ")";
          text += "\n";
        }
        if (l.count > static_cast<int64_t>(l.paths.size())) {
          text += "      … ve " + groupedCount(l.count - static_cast<int64_t>(l.paths.size())) +
                  " dosya daha\n";
        }
      }
    }
    if (!a.error.empty()) text += "  Son hata: " + shown(a.error, escaped) + "\n";
  }
  return text + passLines(folderProgress(configPath, f.ID, wallNow().sec), shown);
}

// The pause and the upload cap, for every folder: on a terminal above the
// listing.
std::string preferenceLines(Agent& agent) {
  const Preferences p = agent.preferences();
  const Time now = agent.now();
  std::string text;
  if (p.pausedAt(now)) {
    const Time end = p.pauseEnd(now);
    text += end.isZero()
                ? tr("Eşitleme duraklatıldı. Sürdürmek için: kavra-desktop resume")
                : goFormat(tr("Eşitleme %s saatine kadar duraklatıldı."), {formatLocalMinute(end)});
    text += "\n";
  }
  if (p.UploadLimit > 0) {
    text += goFormat(tr("Yükleme hızı sınırı: %s"), {formatRate(p.UploadLimit)}) + "\n";
  }
  // What holds the passes of `run` and the window now: the network as the
  // system's network service tells it.
  switch (holdFor(networkNow(), p.PauseOnMetered)) {
    case Hold::Offline:
      text += tr("Çevrimdışı: ağ bağlantısı yok; bağlantı gelince eşitleme kendiliğinden başlar.");
      text += "\n";
      break;
    case Hold::Metered:
      text +=
          tr("Ölçülü bağlantıda duraklatıldı: bağlantı ölçülü (kotalı) olduğu sürece eşitleme "
             "bekler. Değiştirmek için: kavra-desktop limit --metered off");
      text += "\n";
      break;
    case Hold::None:
      break;
  }
  return text;
}

// What a terminal adds to a folder's plain lines: the pass under way, the
// last pass's error in a sentence (the whole of it in the details) and the
// files the list leaves out.
std::string terminalLines(const std::string& configPath, const Folder& f,
                          const std::optional<SkipAccount>& account, Shown shown) {
  std::string text = passLines(folderProgress(configPath, f.ID, wallNow().sec), shown);
  if (!account) return text;
  if (!account->error.empty()) {
    text += "  " + tr(std::string("Son hata:")) + " " +
            shown(plainSentence(account->error), escaped) + "\n";
  }
  if (int64_t over = (*account)[SkipReason::OverLimit].count; over > 0) {
    text += "  " + overLimitText(over) + "\n";
  }
  return text;
}

// Whether the folder's path, name or company holds `filter`, letters of the
// English alphabet matched in either case.
bool matches(const Folder& f, const std::string& filter) {
  if (filter.empty()) return true;
  auto lower = [](std::string t) {
    for (char& c : t) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return t;
  };
  const std::string want = lower(filter);
  for (const std::string* field : {&f.Path, &f.Name, &f.Company}) {
    if (lower(*field).find(want) != std::string::npos) return true;
  }
  return false;
}

// The counts of a terminal's summary line.
struct Tally {
  int64_t folders = 0, synced = 0, failing = 0, never = 0, paused = 0;
};

std::string summaryLine(const Tally& t, bool filtered) {
  std::string text =
      goFormat(tr(filtered ? "%s klasör uydu: %s eşitlendi, %s hata veriyor, %s henüz eşitlenmedi"
                           : "%s klasör: %s eşitlendi, %s hata veriyor, %s henüz eşitlenmedi"),
               {groupedCount(t.folders), groupedCount(t.synced), groupedCount(t.failing),
                groupedCount(t.never)});
  if (t.paused > 0) text += goFormat(tr(", %s duraklatıldı"), {groupedCount(t.paused)});
  return text + "\n";
}

// The listing, each folder followed by its details when asked for. On a
// terminal a summary line follows it, so that the end of a long listing
// says how the folders stand.
}  // namespace

Error statusListing(Agent& agent, const Output& out, bool details, const std::string& filter,
                    Shown shown) {
  auto cfg = loadConfig(agent.ConfigPath);
  if (cfg.err) return cfg.err;
  if (cfg.value.folders().empty()) {
    out("Bağlı klasör yok. Panelde \"Bağlantı ekle → Bu bilgisayar\" ile kod alın.\n");
    return {};
  }
  // On a terminal the listing says everything the window shows, and ends
  // with a summary; on pipes and files it stays exactly what it always was.
  const bool terminal = shown.terminal;
  const SummaryParts parts =
      details || terminal ? SummaryParts::StateAndAccount : SummaryParts::State;
  bool paused = false;
  if (terminal) {
    out(preferenceLines(agent));
    auto prefs = loadPreferences(preferencesPath(agent.ConfigPath));
    paused = !prefs.err && prefs.value.pausedAt(wallNow());
  }
  Tally tally;
  for (const Folder& f : cfg.value.folders()) {
    if (!matches(f, filter)) continue;
    FolderSummary summary = agent.summary(f, parts);
    std::string text = folderLines(f, summary.state, shown) + heldLine(agent, f, shown);
    if (details) {
      text += detailsOf(agent.ConfigPath, f, summary.skipped, shown);
    } else if (terminal) {
      text += terminalLines(agent.ConfigPath, f, summary.skipped, shown);
    }
    out(text);
    ++tally.folders;
    const bool failing = f.Revoked || (summary.skipped && !summary.skipped->error.empty());
    if (failing) {
      ++tally.failing;
    } else if (summary.state.LastRun.isZero()) {
      ++tally.never;
    } else {
      ++tally.synced;
    }
    if (paused && !f.Revoked) ++tally.paused;
  }
  if (terminal) out(summaryLine(tally, !filter.empty()));
  return {};
}

Error statusJson(Agent& agent, const Output& out, Shown shown) {
  auto cfg = loadConfig(agent.ConfigPath);
  if (cfg.err) return cfg.err;
  const int64_t now = wallNow().sec;
  const Preferences prefs = agent.preferences();
  const Time clock = agent.now();
  JsonWriter w;
  w.beginObject();
  w.key("folders").beginArray();
  for (const Folder& f : cfg.value.folders()) {
    FolderSummary summary = agent.summary(f, SummaryParts::StateAndAccount);
    const StateSummary& st = summary.state;
    const SkipAccount a = summary.skipped.value_or(SkipAccount());
    w.beginObject();
    w.key("id").string(f.ID);
    w.key("name").string(f.Name);
    w.key("path").string(f.Path);
    w.key("company").string(f.Company);
    w.key("server").string(f.Server);
    w.key("revoked").boolean(f.Revoked);
    w.key("last_run");
    if (st.LastRun.isZero()) {
      w.null();
    } else {
      w.string(formatRFC3339(st.LastRun));
    }
    w.key("files").integer(st.Files);
    w.key("note").string(st.Note);
    w.key("retry").boolean(st.Retry);
    w.key("last_error").string(a.error);
    w.key("last_error_text").string(a.error.empty() ? "" : plainSentence(a.error));
    w.key("over_limit").integer(a[SkipReason::OverLimit].count);
    w.key("not_sent").integer(a.total());
    w.key("wanted_not_sent").integer(a.wantedUnsent());
    w.key("counts").beginObject();
    for (size_t i = 0; i < kSkipReasons; ++i) {
      if (a.lists[i].count > 0) {
        w.key(skipKey(static_cast<SkipReason>(i))).integer(a.lists[i].count);
      }
    }
    w.endObject();
    w.key("skipped").raw(encodeSkipped(a, false));
    const std::string live = folderProgress(agent.ConfigPath, f.ID, now);
    w.key("progress");
    if (live.empty()) {
      w.null();
    } else {
      w.raw(live);
    }
    w.key("current_file").string(liveField(live, "current"));
    // Another process holding the folder's machine-wide lock: who, and the
    // sentence the log and the window say.
    w.key("held_by");
    std::optional<LockHolder> held;
    if (!f.Revoked) held = agent.heldElsewhere(f);
    if (held) {
      w.beginObject();
      w.key("pid").integer(held->pid);
      w.key("user").string(held->user);
      w.key("program").string(held->program);
      w.key("text").string(heldElsewhereText(*held));
      w.endObject();
    } else {
      w.null();
    }
    w.endObject();
  }
  w.endArray();
  // The preferences of every process on this configuration.
  const bool paused = prefs.pausedAt(clock);
  w.key("paused").boolean(paused);
  w.key("paused_until");
  if (paused && !prefs.pauseEnd(clock).isZero()) {
    w.string(formatRFC3339(prefs.pauseEnd(clock)));
  } else {
    w.null();
  }
  w.key("upload_limit").integer(prefs.UploadLimit);
  // The way to the server as the passes take it: the setting in force, the
  // route of the first folder's server ("" when direct) and the authority
  // file trusted besides the system's.
  const ProxySettings proxy = proxySettingsInForce(prefs, agent.policy());
  const std::string server =
      cfg.value.folders().empty() ? std::string(defaultServer) : cfg.value.folders().front().Server;
  const NetRoute route =
      routeFromSettings(agent.ConfigPath, {}, agent.PolicyPath)(server + "/api/desktop/");
  w.key("proxy").string(proxy.proxy);
  w.key("proxy_route").string(route.proxy.empty() ? "" : route.label);
  w.key("ca_file").string(proxy.caFile);
  w.endObject();
  out(shown.json(w.take()) + "\n");
  return {};
}

}  // namespace kavra
