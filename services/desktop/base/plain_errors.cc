// Plain Turkish explanations in front of technical failures.
#include "base/plain_errors.h"

#include <cerrno>
#include <string>
#include <vector>

namespace kavra {

namespace {

// The operating-system failures a user can act on, each told its own way.
enum class OsFault { Missing, Denied, Full, ReadOnly, Other };

// Groups the codes by what the user can do about them: a file standing where a folder should be
// (ENOTDIR) counts as missing, and a used-up quota (EDQUOT) as a full disk.
OsFault osFault(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return OsFault::Missing;
    case EACCES:
    case EPERM:
      return OsFault::Denied;
    case ENOSPC:
    case EDQUOT:
      return OsFault::Full;
    case EROFS:
      return OsFault::ReadOnly;
    default:
      return OsFault::Other;
  }
}

}  // namespace

Error plainOsError(const Error& err, std::string_view what) {
  if (!err) return err;
  const OsError* os = errorAs<OsError>(err);
  if (!os) return err;
  std::string w(what);
  std::string lead;
  switch (osFault(os->code)) {
    case OsFault::Missing:
      lead = w +
             " yerinde yok: taşınmış, adı değişmiş ya da silinmiş olabilir. Yerine geri "
             "koyun ya da klasörü yeniden bağlayın";
      break;
    case OsFault::Denied:
      lead = w +
             " için izin yok: bu kullanıcı onu okuyamıyor ya da yazamıyor. Dosya izinlerini "
             "denetleyin";
      break;
    case OsFault::Full:
      lead = "disk dolu: " + w + " yazılamadı. Diskte yer açın; eşitleme sonraki turda sürecek";
      break;
    case OsFault::ReadOnly:
      lead = w + " salt okunur bir diskte: yazılamadı. Diskin yazılabilir olduğunu denetleyin";
      break;
    case OsFault::Other:
      return err;
  }
  // The words that open the bracket must stay equal to kDetail in plainSentence, which cuts there;
  // with another wording the cut would miss, and only the word lists of foreignWords could still
  // drop the detail.
  return errorf("%s (ayrıntı: %w)", lead, err);
}

namespace {

// Whether a part of an error's text is someone else's words: an address, an
// escaped path, a request line, or plain ASCII that reads as English.
bool foreignWords(std::string_view part) {
  // These marks and the verbs below are looked for before the ASCII test, so they also catch a
  // part with Turkish letters in it, such as a failed open of a path that has them.
  for (std::string_view mark : {"%2", "%3", "errno", "curl", "libcurl", "0x"}) {
    if (part.find(mark) != std::string_view::npos) return true;
  }
  for (std::string_view verb :
       {"GET ",    "PUT ",      "POST ",    "HEAD ",   "DELETE ", "Get \"", "Put \"", "Post \"",
        "Head \"", "Delete \"", "open ",    "read ",   "write ",  "stat ",  "lstat ", "rename ",
        "mkdir ",  "readdir ",  "opendir ", "unlink ", "fsync ",  "close "}) {
    if (part.substr(0, verb.size()) == verb) return true;
  }
  bool ascii = true;
  for (char c : part) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // An address alone is someone else's words; one named inside a sentence of
  // ours (the proxy a failure went through) is part of it.
  if (ascii && part.find("://") != std::string_view::npos) return true;
  // One letter outside ASCII is enough to count what is left as ours, so the English words below
  // are never looked for in such a part.
  if (!ascii) return false;
  std::string lower;
  for (char c : part) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  // The added spaces let a word at either end match: "no reply" becomes " no reply " and so holds
  // " no ". Patterns without a closing space match longer forms too, as " connection" does in
  // "connections".
  lower = " " + lower + " ";
  for (std::string_view word :
       {" the ",      " no ",       " not ",       " cannot ", " can't ",  " could ",
        " failed",    " failure",   " error",      " invalid", " denied",  " such ",
        " timeout",   " timed ",    " connection", " reply",   " refused", " unexpected",
        " unknown",   " operation", " permission", " space ",  " device",  " file ",
        " directory", " transfer",  " host",       " resolve"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string plainSentence(std::string_view text) {
  static constexpr std::string_view kDetail = " (ayrıntı: ";
  static constexpr std::string_view kGeneral =
      "eşitleme tamamlanamadı; ayrıntı için: kavra-desktop status --details";
  // The first mark counts, so a detail nested in another goes with it. Cutting before the split
  // also keeps the colons and addresses of the detail out of the loop.
  if (size_t at = text.find(kDetail); at != std::string_view::npos) text = text.substr(0, at);
  // Leading parts, up to the first ": " whose rest is someone else's words;
  // plain ASCII parts just before it (a library's "json: ", an error code)
  // are its words too.
  auto ascii = [](std::string_view part) {
    for (char c : part) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
  };
  // Where the parts accepted so far begin, in order. The last of them ends two bytes before
  // `from`, at its ": ", and the walk back below relies on that.
  std::vector<size_t> starts;
  std::string_view kept = text;
  size_t from = 0;
  for (;;) {
    const size_t colon = text.find(": ", from);
    const std::string_view part =
        text.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from);
    // In "Kavra'nın cevabı okunamadı: INCORRECT_TYPE: The JSON element does not have the requested
    // type." the third part is foreign by " the ". The walk back drops INCORRECT_TYPE as well,
    // since it is ASCII, and stops at the first part, whose Turkish letters keep it.
    if (foreignWords(part)) {
      while (!starts.empty()) {
        const size_t start = starts.back();
        if (!ascii(text.substr(start, from - 2 - start))) break;
        from = start;
        starts.pop_back();
      }
      // `from` is 0 when the foreign words reach back to the beginning. Without the guard the
      // subtraction would wrap to a huge length and keep the whole text; as it is, the result is
      // empty and kGeneral is shown.
      kept = text.substr(0, from >= 2 ? from - 2 : 0);
      break;
    }
    if (colon == std::string_view::npos) break;
    starts.push_back(from);
    from = colon + 2;
  }
  if (kept.empty()) return std::string(kGeneral);
  return std::string(kept);
}

// Unlike in plainOsError, each lead ends with a full stop, because `then` follows as a sentence of
// its own, and Other gets a general sentence instead of handing `err` back.
Error plainWriteError(const Error& err, std::string_view what, std::string_view then) {
  const OsError* os = errorAs<OsError>(err);
  if (!os) return err;
  std::string w(what);
  std::string lead;
  switch (osFault(os->code)) {
    case OsFault::Missing:
      lead = w +
             " yazılamadı: bulunduğu klasör yok ve açılamadı. Klasörün yerinde olduğunu "
             "denetleyin.";
      break;
    case OsFault::Denied:
      lead = w +
             " için izin yok: bu kullanıcı onu yazamıyor. Dosya ve klasör izinlerini "
             "denetleyin.";
      break;
    case OsFault::Full:
      lead = "disk dolu: " + w + " yazılamadı. Diskte yer açın.";
      break;
    case OsFault::ReadOnly:
      lead = w + " salt okunur bir diskte: yazılamadı. Diskin yazılabilir olduğunu denetleyin.";
      break;
    case OsFault::Other:
      lead = w + " yazılamadı.";
      break;
  }
  return errorf("%s %s (ayrıntı: %w)", lead, then, err);
}

namespace {

// A small JSON checker that only finds where the text first goes wrong.
struct Checker {
  std::string_view s;
  // The next byte to read. Nothing moves it back after a failure, so it shows jsonFaultLine how
  // far the reading came.
  size_t i = 0;
  bool failed = false;

  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  bool fail() {
    failed = true;
    return false;
  }
  bool literal(std::string_view word) {
    // Nothing is consumed unless the whole word matches, so for "tru" the position stays on its
    // first letter.
    if (s.substr(i, word.size()) != word) return fail();
    i += word.size();
    return true;
  }
  bool string() {
    ++i;  // the opening quote
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        ++i;
        return true;
      }
      // A raw line break is refused here too, so a string left open is reported on its own line
      // and not at the end of the text.
      if (static_cast<unsigned char>(c) < 0x20) return fail();
      // An escape is skipped as two bytes, so that an escaped quote does not close the string.
      i += c == '\\' ? 2 : 1;
    }
    return fail();
  }
  bool number() {
    size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.' ||
                            s[i] == 'e' || s[i] == 'E' || s[i] == '+' || s[i] == '-')) {
      ++i;
    }
    // value() also sends any character that starts no value here; nothing is consumed then, and
    // the fault is placed at that character.
    return i > start || fail();
  }
  bool value(int depth) {
    ws();
    // Each level of nesting is a further call, so the depth limit bounds the stack used. Deeper
    // nesting is reported as a fault where it goes past the limit.
    if (i >= s.size() || depth > 512) return fail();
    switch (s[i]) {
      case '{': {
        ++i;
        ws();
        // Only an empty object may close here. After a comma the loop insists on a key, so in
        // {"a": 1,} the fault is at the closing brace.
        if (i < s.size() && s[i] == '}') return ++i, true;
        for (;;) {
          ws();
          if (i >= s.size() || s[i] != '"' || !string()) return fail();
          ws();
          if (i >= s.size() || s[i] != ':') return fail();
          ++i;
          if (!value(depth + 1)) return false;
          ws();
          if (i < s.size() && s[i] == ',') {
            ++i;
            continue;
          }
          if (i < s.size() && s[i] == '}') return ++i, true;
          return fail();
        }
      }
      case '[': {
        ++i;
        ws();
        if (i < s.size() && s[i] == ']') return ++i, true;
        for (;;) {
          // After a comma a closing bracket is no value, so [1,] fails inside this call.
          if (!value(depth + 1)) return false;
          ws();
          if (i < s.size() && s[i] == ',') {
            ++i;
            continue;
          }
          if (i < s.size() && s[i] == ']') return ++i, true;
          return fail();
        }
      }
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }
};

}  // namespace

int jsonFaultLine(std::string_view text) {
  Checker c{text};
  if (c.value(0)) {
    c.ws();
    if (c.i >= text.size()) return 0;
    c.failed = true;
  }
  // A backslash as the last byte makes string() step one past the end, and the count below must
  // not read there.
  size_t at = std::min(c.i, text.size());
  int line = 1;
  for (size_t k = 0; k < at; ++k) {
    if (text[k] == '\n') ++line;
  }
  return line;
}

Error damagedFileError(const Error& decoderErr, std::string_view path, std::string_view text) {
  // The line is 0 when the text is valid JSON that was refused for some other reason; the message
  // then names the file without a line.
  int line = jsonFaultLine(text);
  std::string where = line > 0 ? ", satır " + std::to_string(line) : "";
  return errorf(
      "ayar dosyası bozuk: %s%s okunamadı. Dosyayı düzeltin ya da bir kopyasını alıp silin; "
      "sonra klasörleri yeniden bağlayın (ayrıntı: %w)",
      std::string(path), where, decoderErr);
}

}  // namespace kavra
