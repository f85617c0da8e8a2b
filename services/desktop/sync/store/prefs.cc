// The preferences file: reading, writing, and the rate texts of the terminal and the page.
#include "sync/store/prefs.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "base/files.h"
#include "base/jsonio.h"
#include "base/jsonread.h"
#include "sync/store/config_files.h"

namespace kavra {

bool Preferences::pausedAt(const Time& now) const {
  if (!Paused) return false;
  const Time end = pauseEnd(now);
  // While paused, a zero end means a pause without end. At the very moment of its end a pause is
  // already over.
  if (end.isZero()) return true;
  return timeSub(end, now).count() > 0;
}

Time Preferences::pauseEnd(const Time& now) const {
  if (!Paused) return Time{};
  // A pause without a start and a length has only its stored end, which is zero when it is
  // open-ended. Otherwise the end is worked out anew. Paused at 12:00 for two hours with the clock
  // then set back to 9:00, it ends at 11:00, not at 14:00.
  if (PauseFor.count() <= 0 || PausedAt.isZero()) return PausedUntil;
  // Given "after" now: the clock was set back since; PauseFor from now at most.
  if (timeSub(now, PausedAt).count() < 0) return timeAdd(now, PauseFor);
  return timeAdd(PausedAt, PauseFor);
}

void Preferences::pause(const Time& now, Duration span) {
  Paused = true;
  // No length means an open-ended pause. All three fields are cleared, or the end of an earlier
  // pause would still hold for this one.
  if (span.count() <= 0) {
    PausedAt = Time{};
    PauseFor = Duration(0);
    PausedUntil = Time{};
    return;
  }
  PausedAt = now;
  PauseFor = span;
  // The same moment pauseEnd works out from the other two fields, as long as the clock is not set
  // back.
  PausedUntil = timeAdd(now, span);
}

void Preferences::resume() {
  Paused = false;
  PausedUntil = Time{};
  PausedAt = Time{};
  PauseFor = Duration(0);
}

// While the clock stands before PausedAt, pauseEnd counts the full length from each new "now", so
// the pause would not run down. Moving the start to now lets it count down again. True means the
// fields changed; saving them is left to the caller.
bool Preferences::rebase(const Time& now) {
  if (!Paused || PauseFor.count() <= 0 || PausedAt.isZero()) return false;
  if (timeSub(now, PausedAt).count() >= 0) return false;
  PausedAt = now;
  PausedUntil = timeAdd(now, PauseFor);
  return true;
}

// Zero passes, and pause() takes it as open-ended. The upper bound is the one loadPreferences
// holds pause_for to, so a span accepted here can be read back.
Error checkPauseSpan(Duration span) {
  if (span.count() < 0) return newError("süre eksi olamaz");
  if (span > kMaxPause) {
    return newError(
        "süre en çok 87600h (10 yıl) olabilir; süresiz duraklatmak için --for vermeyin");
  }
  return {};
}

std::string preferencesPath(const std::string& configPath) {
  return parentDir(configPath) + "/preferences.json";
}

std::string encodePreferences(const Preferences& p) {
  JsonWriter w(true);
  w.beginObject();
  w.key("paused").boolean(p.Paused);
  if (p.Paused && !p.PausedUntil.isZero()) {
    w.key("paused_until").string(formatRFC3339(p.PausedUntil));
  }
  // Written as a pair or not at all, because loadPreferences refuses a file with only one of the
  // two.
  if (p.Paused && !p.PausedAt.isZero() && p.PauseFor.count() > 0) {
    w.key("paused_at").string(formatRFC3339(p.PausedAt));
    w.key("pause_for").string(formatDuration(p.PauseFor));
  }
  w.key("upload_limit").integer(p.UploadLimit);
  // The network settings are written only once set, so that a file without
  // them reads as it always did.
  if (!p.Proxy.empty()) w.key("proxy").string(p.Proxy);
  if (!p.CaFile.empty()) w.key("ca_file").string(p.CaFile);
  if (p.PauseOnMetered) w.key("pause_on_metered").boolean(true);
  if (!p.Language.empty()) w.key("language").string(p.Language);
  w.endObject();
  return w.take();
}

Error savePreferences(const std::string& path, const Preferences& p) {
  return writeOwnFile(path, encodePreferences(p));
}

Expected<Preferences> loadPreferences(const std::string& path) {
  std::string text;
  // A longer file is a damaged one: refused before it is held in memory.
  if (Error err = readFile(path, text, 0, kMaxSmallFileBytes)) {
    // No file yet means the defaults and no error. Any other failure gives the defaults too, but
    // with the error beside them.
    if (isNotExist(err)) return {};
    return {{}, err};
  }
  simdjson::dom::parser parser;
  auto doc = parseJson(parser, text);
  if (doc.err) return {{}, doc.err};
  simdjson::dom::object obj;
  if (doc.value.get_object().get(obj)) {
    return {{}, jsonTypeError("preferences", "object", doc.value)};
  }
  Preferences p;
  // A key not named below is passed over in silence. It is not kept either: encodePreferences
  // writes only the fields it knows, so the next save drops it.
  for (auto field : obj) {
    if (field.key == "paused") {
      if (Error err = readBool(field.value, "paused", p.Paused)) return {{}, err};
    } else if (field.key == "paused_until") {
      std::string until;
      if (Error err = readString(field.value, "paused_until", until)) return {{}, err};
      if (!until.empty()) {
        auto t = parseRFC3339(until);
        if (t.err) return {{}, t.err};
        p.PausedUntil = t.value;
      }
    } else if (field.key == "paused_at") {
      std::string at;
      if (Error err = readString(field.value, "paused_at", at)) return {{}, err};
      auto t = parseRFC3339(at);
      if (t.err) return {{}, t.err};
      p.PausedAt = t.value;
    } else if (field.key == "pause_for") {
      std::string span;
      if (Error err = readString(field.value, "pause_for", span)) return {{}, err};
      auto d = parseDuration(span);
      if (d.err) return {{}, d.err};
      // With zero refused here, a zero PauseFor after the loop can only mean that the key was
      // absent, which the check of the pair relies on.
      if (d.value.count() <= 0 || d.value > kMaxPause) {
        return {{}, errorf("pause_for aralık dışında: %s", span)};
      }
      p.PauseFor = d.value;
    } else if (field.key == "upload_limit") {
      if (Error err = readInt(field.value, "upload_limit", p.UploadLimit)) return {{}, err};
      if (p.UploadLimit < 0) return {{}, newError("upload_limit eksi olamaz")};
      if (p.UploadLimit > kMaxUploadLimit) return {{}, newError("upload_limit aralık dışında")};
    } else if (field.key == "proxy") {
      if (Error err = readString(field.value, "proxy", p.Proxy)) return {{}, err};
    } else if (field.key == "ca_file") {
      if (Error err = readString(field.value, "ca_file", p.CaFile)) return {{}, err};
    } else if (field.key == "pause_on_metered") {
      if (Error err = readBool(field.value, "pause_on_metered", p.PauseOnMetered)) {
        return {{}, err};
      }
    } else if (field.key == "language") {
      if (Error err = readString(field.value, "language", p.Language)) return {{}, err};
    }
  }
  // A pause for a time has both its start and its length, or neither.
  if (p.PausedAt.isZero() != (p.PauseFor.count() == 0)) {
    return {{}, newError("paused_at ve pause_for birlikte yazılır")};
  }
  return {p, {}};
}

// The text is taken apart from its end: "2,5 MB/s" becomes "2,5mb/s", then "2,5mb", then the
// number 2.5 and the unit "mb", giving 2500000. Case and spaces do not matter.
Expected<int64_t> parseRate(std::string_view text) {
  const Error bad = errorf(
      "hız anlaşılmadı: %q. Bir sayı ve birim yazın, ör. 2MB/s, 500KB/s, 10Mbit/s; 0 sınırı "
      "kaldırır (birimler: B, KB, MB, GB, KiB, MiB, GiB saniyede bayt; kbit, Mbit, Gbit saniyede "
      "bit)",
      text);
  std::string s;
  for (char c : text) {
    // tolower is undefined for a negative char, which the bytes of Turkish letters can be; hence
    // the cast.
    if (c != ' ') s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (s == "off" || s == "yok" || s == "none") return {0, {}};
  for (std::string_view per : {"/sn", "/s"}) {
    // The text must be longer than the ending, so a bare "/s" is not cut down to nothing.
    if (s.size() > per.size() && s.compare(s.size() - per.size(), per.size(), per) == 0) {
      s.resize(s.size() - per.size());
      break;
    }
  }
  // "10mbps" is bits, "10mbs"-style shorthands without the slash are not.
  if (s.size() > 3 && s.compare(s.size() - 3, 3, "bps") == 0) {
    s.resize(s.size() - 3);
    // "10mbps" becomes "10mbit", 1250000 bytes a second. This must be tried before the plain "ps"
    // below, which would leave "10mb", eight times as much.
    s += "bit";
  } else if (s.size() > 2 && s.compare(s.size() - 2, 2, "ps") == 0) {
    s.resize(s.size() - 2);
  }
  size_t numEnd = 0;
  while (numEnd < s.size() && (std::isdigit(static_cast<unsigned char>(s[numEnd])) ||
                               s[numEnd] == '.' || s[numEnd] == ',')) {
    ++numEnd;
  }
  std::string number = s.substr(0, numEnd);
  for (char& c : number) {
    // A comma is a decimal sign, never a thousands separator: "1,5" is one and a half.
    if (c == ',') c = '.';
  }
  std::string unit = s.substr(numEnd);
  // Refuses a text without a number, ".5", "2." and "1.000.000". What is left is digits with at
  // most one point inside, which strtod reads to its end.
  if (number.empty() || number.front() == '.' || number.back() == '.' ||
      number.find('.') != number.rfind('.')) {
    return {0, bad};
  }
  const double amount = std::strtod(number.c_str(), nullptr);
  // A bare number could mean bytes or bits, a second or a minute: only 0 is
  // clear without a unit.
  if (unit.empty()) return {0, amount == 0 ? Error() : bad};
  // Stays 0 when no unit matches, which is how an unknown unit is told below. The table is in
  // bytes, so the bit units are divided by 8; a lone k, m or g counts bytes.
  double scale = 0;
  static const struct {
    const char* name;
    double scale;
  } units[] = {{"b", 1},           {"k", 1e3},
               {"kb", 1e3},        {"m", 1e6},
               {"mb", 1e6},        {"g", 1e9},
               {"gb", 1e9},        {"kib", 1024.0},
               {"mib", 1048576.0}, {"gib", 1073741824.0},
               {"bit", 1.0 / 8},   {"kbit", 1e3 / 8},
               {"mbit", 1e6 / 8},  {"gbit", 1e9 / 8}};
  for (const auto& u : units) {
    if (unit == u.name) scale = u.scale;
  }
  if (scale == 0) return {0, bad};
  double value = amount * scale;
  // Tested before the rounding, as llround has no defined result for a value that does not fit. A
  // very long row of digits turns into infinity and ends here too.
  if (!std::isfinite(value) || value > 1e15) return {0, bad};
  return {static_cast<int64_t>(std::llround(value)), {}};
}

// Takes the largest unit that gives at least 1. 1500000 is 0.0015 GB and 1.5 MB, so it reads "1,5
// MB/sn", a form parseRate understands.
std::string formatRate(int64_t bytesPerSecond) {
  static const struct {
    const char* name;
    double scale;
  } units[] = {{"GB", 1e9}, {"MB", 1e6}, {"KB", 1e3}};
  for (const auto& u : units) {
    double v = static_cast<double>(bytesPerSecond) / u.scale;
    if (v < 1) continue;
    char buf[64];
    // Rounded before the format is chosen, so that no "2,0" appears: 2040000 is 2.04 MB, rounds to
    // 2 and is shown as "2 MB/sn".
    double tenths = std::round(v * 10) / 10;
    if (tenths == std::floor(tenths)) {
      std::snprintf(buf, sizeof buf, "%.0f %s/sn", tenths, u.name);
    } else {
      std::snprintf(buf, sizeof buf, "%.1f %s/sn", tenths, u.name);
      for (char* c = buf; *c; ++c) {
        if (*c == '.') *c = ',';
      }
    }
    return buf;
  }
  // Rates under 1000 bytes come here whole; 0 reads "0 B/sn".
  return std::to_string(bytesPerSecond) + " B/sn";
}

}  // namespace kavra
