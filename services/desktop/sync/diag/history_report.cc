// `history`: the delivery history of each folder as lines, one line of JSON
// or CSV, and each upload compared with the file on disk today.
#include "sync/diag/history_report.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <ctime>

#include "base/jsonio.h"
#include "base/pathutil.h"
#include "base/translate.h"
#include "base/visible.h"
#include "sync/scan/hash.h"
#include "sync/store/config_files.h"
#include "sync/store/history.h"

namespace kavra {

namespace {

// What the file on disk today is, against an upload.
enum class OnDisk { Same, Changed, Gone };

const char* onDiskWord(OnDisk d) {
  switch (d) {
    case OnDisk::Same:
      return "same";
    case OnDisk::Changed:
      return "changed";
    case OnDisk::Gone:
      return "gone";
  }
  return "";
}

const char* onDiskText(OnDisk d) {
  switch (d) {
    case OnDisk::Same:
      return tr("diskteki sürümle aynı");
    case OnDisk::Changed:
      return tr("diskteki sürüm farklı");
    case OnDisk::Gone:
      return tr("diskte yok");
  }
  return "";
}

OnDisk compareWithDisk(const std::string& root, const Delivery& d) {
  const std::string path = root + "/" + d.path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return OnDisk::Gone;
  if (st.st_size != d.size) return OnDisk::Changed;
  auto md5 = fileMD5(path);
  if (md5.err) return OnDisk::Gone;
  return md5.value == d.md5 ? OnDisk::Same : OnDisk::Changed;
}

bool matches(const HistoryQuery& q, const Time& t) { return !q.since || t.sec >= q.since->sec; }

bool matchesPath(const HistoryQuery& q, const std::string& path) {
  return q.pathGlob.empty() || ::fnmatch(q.pathGlob.c_str(), path.c_str(), 0) == 0;
}

// RFC 4180: a field with a comma, a quote or a line break is quoted, its
// quotes doubled.
std::string csvField(std::string_view v) {
  if (v.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(v);
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A text cell of CSV: one starting with "=", "+", "-" or "@" (or a tab or
// carriage return) is a formula to a spreadsheet, which would run it when
// the file is opened; a single quote before it keeps it text, as OWASP
// advises. Numbers we write ourselves never go through here.
std::string inertCell(std::string_view v) {
  if (!v.empty() && std::string_view("=+-@\t\r").find(v.front()) != std::string_view::npos) {
    return "'" + std::string(v);
  }
  return std::string(v);
}

std::string localSeconds(const Time& t) { return formatLocalLogStamp(t.local()); }

}  // namespace

Expected<Time> parseSince(const std::string& text) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  if (text.size() == 10 && std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) == 3 &&
      m >= 1 && m <= 12 && d >= 1 && d <= 31 && y >= 1970 && y <= 9999) {
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_isdst = -1;
    time_t t = std::mktime(&tm);
    if (t != -1) return {Time::fromUnixNanos(static_cast<int64_t>(t) * 1'000'000'000), {}};
  }
  auto t = parseRFC3339(text);
  if (t.err) {
    return {{},
            errorf("--since için geçersiz tarih %q: 2025-03-01 ya da "
                   "2025-03-01T09:00:00+03:00 biçiminde yazın",
                   text)};
  }
  return t;
}

Error showHistory(const std::string& configPath, const HistoryQuery& q, const Output& out,
                  Shown shown) {
  auto cfg = loadConfig(configPath);
  if (cfg.err) return cfg.err;
  std::vector<Folder> folders;
  if (q.folder.empty()) {
    folders = cfg.value.folders();
  } else {
    auto abs = absPath(q.folder);
    if (abs.err) return abs.err;
    auto f = cfg.value.find(abs.value);
    if (!f) return errorf("bağlı değil: %s", abs.value);
    folders.push_back(*f);
  }

  // Text from the history (names, the server's words) on a terminal in the
  // one escape of every terminal text; on pipes and files as it always was.
  const auto shownText = [&](std::string_view v) { return shown(v, visibleControls); };
  const auto cell = [&](std::string_view v) { return csvField(shown(inertCell(v))); };
  JsonWriter w;
  std::string text;
  if (q.form == HistoryQuery::Form::Json) w.beginObject().key("folders").beginArray();
  if (q.form == HistoryQuery::Form::Csv) {
    text += q.passes ? "folder,at,wanted,uploaded,failed,error\r\n"
                     : std::string(
                           "folder,finished,path,size,mod_time,md5,server,duration_ms,"
                           "chunks") +
                           (q.compare ? ",on_disk" : "") + "\r\n";
  }
  for (const Folder& f : folders) {
    History h = readHistory(configPath, f.ID);
    if (q.form == HistoryQuery::Form::Json) {
      w.beginObject();
      w.key("id").string(f.ID);
      w.key("path").string(f.Path);
      w.key("since");
      if (h.since.isZero()) {
        w.null();
      } else {
        w.string(formatRFC3339(h.since));
      }
      w.key(q.passes ? "passes" : "uploads").beginArray();
    } else if (q.form == HistoryQuery::Form::Text) {
      text += shownText(f.Path) + "\n";
      text += "  " +
              (h.since.isZero()
                   ? tr(std::string("Henüz kayıt yok."))
                   : goFormat(tr("Kayıtlar %s tarihinden beri."), {localSeconds(h.since)})) +
              "\n";
    }
    if (q.passes) {
      for (const PassRecord& p : h.passes) {
        if (!matches(q, p.at)) continue;
        if (q.form == HistoryQuery::Form::Json) {
          w.beginObject();
          writeMembers(w, p);
          w.endObject();
        } else if (q.form == HistoryQuery::Form::Csv) {
          text += cell(f.Path) + "," + formatRFC3339(p.at) + "," + std::to_string(p.wanted) + "," +
                  std::to_string(p.uploaded) + "," + std::to_string(p.failed) + "," +
                  cell(p.error) + "\r\n";
        } else {
          text += "  " + localSeconds(p.at) + "  " +
                  goFormat(tr("%d istendi, %d gönderildi, %d gönderilemedi"),
                           {p.wanted, p.uploaded, p.failed});
          if (!p.error.empty()) text += goFormat(tr(" · hata: %s"), {shownText(p.error)});
          text += "\n";
        }
      }
    } else {
      for (const Delivery& d : h.deliveries) {
        if (!matches(q, d.finished) || !matchesPath(q, d.path)) continue;
        std::optional<OnDisk> disk;
        if (q.compare) disk = compareWithDisk(f.Path, d);
        if (q.form == HistoryQuery::Form::Json) {
          w.beginObject();
          writeMembers(w, d);
          if (disk) w.key("on_disk").string(onDiskWord(*disk));
          w.endObject();
        } else if (q.form == HistoryQuery::Form::Csv) {
          text += cell(f.Path) + "," + formatRFC3339(d.finished) + "," + cell(d.path) + "," +
                  std::to_string(d.size) + "," + cell(d.modified) + "," + cell(d.md5) + "," +
                  cell(d.server) + "," + std::to_string(d.durationMs) + "," +
                  std::to_string(d.chunks);
          if (disk) text += std::string(",") + onDiskWord(*disk);
          text += "\r\n";
        } else {
          text += "  " + localSeconds(d.finished) + "  " + shownText(d.path) + " · " +
                  goFormat(tr("%d bayt · md5 %s"), {d.size, shown(d.md5)});
          if (disk) text += std::string(" · ") + onDiskText(*disk);
          text += "\n";
        }
      }
    }
    if (q.form == HistoryQuery::Form::Json) w.endArray().endObject();
  }
  if (q.form == HistoryQuery::Form::Json) {
    w.endArray().endObject();
    // On a terminal the same values, the controls in them as JSON escapes.
    text = shown.json(w.take()) + "\n";
  }
  out(text);
  return {};
}

}  // namespace kavra
