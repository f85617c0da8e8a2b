// The support bundle: its parts, their redaction and the archive.
#include "sync/diag/support_bundle.h"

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
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <regex>
#include <utility>

#include "base/files.h"
#include "base/files_read.h"
#include "base/jsonio.h"
#include "base/jsonread.h"
#include "base/plain_errors.h"
#include "base/redact.h"
#include "base/tarball.h"
#include "base/translate.h"
#include "base/visible.h"
#include "platform/system.h"
#include "sync/agent.h"
#include "sync/diag/doctor.h"
#include "sync/diag/history_report.h"
#include "sync/diag/status_report.h"
#include "sync/log_codes.h"
#include "sync/store/account.h"
#include "sync/store/config_files.h"
#include "sync/store/history.h"
#include "sync/store/our_files.h"

// Gathers diagnostic texts in memory, hides names and secrets in them, and packs them into one
// gzipped tar. writeSupportBundle checks the configuration and the target, then membersOf fills
// the parts from the status, history and doctor reports, the journal and a few files beside the
// configuration. Unless real names are asked for, one Pseudonyms object first learns the names and
// then rewrites the parts by their shape: log lines by format, JSON by key, other text by search.
// That order matters, because the search finds only what was learnt before it. Secrets and tokens
// are replaced last, in both modes.
extern char** environ;

namespace kavra {

namespace {

// Also goes into the replacement pattern of regex_replace in redactSecrets, where "$" has a
// meaning of its own, so this text must hold none.
constexpr const char* kHidden = "[gizlendi]";
// 8 MiB, 8,388,608 bytes: the point beyond which journalEntries stops collecting and cuts back to
// a whole line.
constexpr size_t kMaxLogBytes = size_t{8} << 20;
// Base of the polynomial hash, shared by addForm, which hashes the names, and freeText, which
// hashes slices of the text. Both must use this one value and the same step, h * base + byte, or
// no name would be found. The sums wrap modulo 2^64, which unsigned arithmetic defines.
constexpr uint64_t kHashBase = 1'000'003;

// Two digits a byte, high half first, so the result is 2 * n characters: the byte 0x1f gives "1f".
std::string hexOf(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// A byte that can stand inside a word. Bytes from 0x80 up count, so the pieces of a UTF-8 letter
// such as "ş" are word bytes and no word boundary falls in the middle of it.
bool nameByte(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

// Whether the whole name is one unbroken word: "Proje" is, while "Proje A" and "rapor.pdf" are
// not. freeText treats the two kinds differently.
bool isWord(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [](char c) { return nameByte(static_cast<unsigned char>(c)); });
}

// An extension worth keeping: a dot and up to five letters or digits.
std::string_view extensionOf(std::string_view element) {
  const size_t dot = element.rfind('.');
  // "rapor.pdf" keeps ".pdf" and "a.tar.gz" only ".gz". A leading dot is a hidden file's name, not
  // an extension, so ".bashrc" yields nothing. The sizes count the dot: 2 to 6 bytes are one to
  // five characters after it.
  if (dot == std::string_view::npos || dot == 0 || element.size() - dot > 6 ||
      element.size() - dot < 2) {
    return {};
  }
  const std::string_view ext = element.substr(dot);
  for (size_t i = 1; i < ext.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(ext[i]))) return {};
  }
  return ext;
}

// The first elements of an absolute path that name no one.
bool systemElement(std::string_view e) {
  static constexpr std::string_view kSystem[] = {
      "home", "tmp",  "usr",  "etc", "var", "run",   "media",   "mnt",     "opt",
      "srv",  "root", "proc", "dev", "sys", "Users", "Volumes", "private", "Library"};
  return std::find(std::begin(kSystem), std::end(kSystem), e) != std::end(kSystem);
}

// An element of a path that stays as it is: a system's first element of an
// absolute path, or one of our own files and folders.
bool keptElement(std::string_view e, bool firstOfAbsolute) {
  // System names count only as the first element, so "home" stays in "/home/x" but not in
  // "/x/home"; our own names stay at any depth. path and learnPath both ask here, so an element
  // left readable in a path is not learnt as a name to hide.
  return (firstOfAbsolute && systemElement(e)) || e == ".config" || e == "kavra-desktop" ||
         ourFileNamed(e) != nullptr;
}

// Where an absolute path may begin in free text: at its start or after a
// space, a quote, a bracket or "=".
bool pathStart(std::string_view t, size_t i) {
  // A lone slash, one before a space and a double one are not paths. The test of the byte before
  // keeps "ve/veya" and the "//" of a URL from being taken for the start of one.
  if (t[i] != '/' || i + 1 >= t.size() || t[i + 1] == ' ' || t[i + 1] == '/') return false;
  if (i == 0) return true;
  const char b = t[i - 1];
  return b == ' ' || b == '\t' || b == '"' || b == '\'' || b == '(' || b == '[' || b == '=';
}

// Where that path ends: at the end of the line, a quote, or ": ", ", ",
// " · " and a closing bracket before a space, a punctuation mark or the end.
size_t pathEnd(std::string_view t, size_t i) {
  // A plain space does not end the path, since file names hold spaces: in "/tmp/a b.txt: hata" it
  // runs up to the colon. Starting at i + 1 makes the result greater than i, which keeps
  // freeText's loop moving forward.
  for (size_t j = i + 1; j < t.size(); ++j) {
    const char c = t[j];
    if (c == '\n' || c == '"') return j;
    // '\0' stands for the end of the text, so a closing mark in last place ends the path as one
    // before a space does.
    const char next = j + 1 < t.size() ? t[j + 1] : '\0';
    if ((c == ':' || c == ',' || c == ';') && (next == ' ' || next == '\0')) return j;
    if (c == ')' && (next == '\0' || next == ' ' || next == ':' || next == ',' || next == ';')) {
      return j;
    }
    // The separator is four bytes: a space, the two bytes of "·" in UTF-8 and a space.
    if (t.compare(j, 4, " \xc2\xb7 ") == 0) return j;
  }
  return t.size();
}

// A format of our log lines, in pieces: literal, verb, literal... and what
// each verb's text is.
enum class Role { Folder, Path, Number, Free };

// The code and the literals are views into the log formats' own text, so that text must live as
// long as the table logFormats keeps.
struct SplitFormat {
  std::string_view code;
  std::vector<std::string_view> literals;  // one more than roles
  std::vector<Role> roles;
  size_t fixed = 0;  // bytes of literal text
};

// Cuts the formats at their verbs, taken as "%" and one letter, and guesses a verb's role from the
// text around it. "%s · %s: %v" gives the literals "", " · ", ": " and "", the roles Folder, Path
// and Free, and fixed = 4 + 2 = 6 bytes. A new log format that puts a name elsewhere gets Free for
// it, and the name is then hidden only by freeText.
std::vector<SplitFormat> splitFormats() {
  std::vector<SplitFormat> all;
  for (const LogFormat* kind : allLogFormats()) {
    const std::string_view f = kind->format;
    SplitFormat lf;
    lf.code = kind->code.code;
    size_t from = 0;
    for (size_t i = 0; i + 1 < f.size(); ++i) {
      if (f[i] != '%') continue;
      const std::string_view before = f.substr(from, i - from);
      lf.literals.push_back(before);
      const char verb = f[i + 1];
      const std::string_view after = f.substr(i + 2);
      Role r = Role::Free;
      if (verb == 'd') {
        // The folder rule looks at what follows a "%s" that opens the format, the path rule at the
        // literal just before the verb. What fits neither stays Free.
        r = Role::Number;
      } else if (verb == 's' && i == 0 &&
                 (after.starts_with(": ") || after.starts_with(" \xc2\xb7 "))) {
        r = Role::Folder;
      } else if (verb == 's' && before.ends_with(" \xc2\xb7 ")) {
        r = Role::Path;
      }
      lf.roles.push_back(r);
      from = i + 2;
      ++i;
    }
    // The tail is added even when empty, which keeps one literal more than roles; matchFormat and
    // logMessage index literals[k + 1] on the strength of that.
    lf.literals.push_back(f.substr(from));
    for (std::string_view l : lf.literals) lf.fixed += l.size();
    all.push_back(std::move(lf));
  }
  // The most fixed text first: "%v" matches anything and comes last.
  std::stable_sort(all.begin(), all.end(),
                   [](const SplitFormat& a, const SplitFormat& b) { return a.fixed > b.fixed; });
  return all;
}

// Split and sorted once, on first use; the initialisation of a function's static is thread-safe.
const std::vector<SplitFormat>& logFormats() {
  static const std::vector<SplitFormat> formats = splitFormats();
  return formats;
}

// The texts of `message`'s verbs in `f`, or nothing when it is not of that
// format. A folder's name is taken as the longest of `folders` the message
// goes on from, else up to the first place the format goes on from.
std::optional<std::vector<std::string_view>> matchFormat(std::string_view m, const SplitFormat& f,
                                                         const std::vector<std::string>& folders) {
  // Walks the message from left to right, ending each verb's text where the next literal begins.
  // For "Belgeler · a/b.txt: izin yok" and "%s · %s: %v" the folder is bytes 0 to 8, the path
  // starts at 12 and stops at 19, and the rest from 21 on is the free text. The views returned
  // point into the message.
  const size_t n = f.roles.size();
  // A format without verbs matches only as a whole. The empty vector means "matched, nothing to
  // hide", which callers tell apart from nullopt.
  if (n == 0) {
    if (m == f.literals[0]) return std::vector<std::string_view>{};
    return std::nullopt;
  }
  if (m.size() < f.literals.front().size() + f.literals.back().size() ||
      !m.starts_with(f.literals.front()) || !m.ends_with(f.literals.back())) {
    return std::nullopt;
  }
  // The last literal is anchored at the end of the message, so the last verb takes everything up
  // to it, further separators included.
  const size_t end = m.size() - f.literals.back().size();
  size_t at = f.literals.front().size();
  std::vector<std::string_view> holes;
  for (size_t k = 0; k < n; ++k) {
    size_t stop = end;
    if (k + 1 < n) {
      const std::string_view next = f.literals[k + 1];
      stop = std::string_view::npos;
      if (f.roles[k] == Role::Folder) {
        size_t best = 0;
        for (const std::string& name : folders) {
          // The order of the tests matters: string_view::compare throws when its start lies past
          // the end, and only after the name itself has matched is at + name.size() known to lie
          // within the message. Taking the longest name lets a folder called "A: B" win over one
          // called "A" in "A: B: tamam".
          if (name.size() > best && m.compare(at, name.size(), name) == 0 &&
              m.compare(at + name.size(), next.size(), next) == 0 && at + name.size() <= end) {
            best = name.size();
            stop = at + name.size();
          }
        }
      }
      // Reached by verbs other than a folder and by a folder not in the list, such as one
      // disconnected since the line was written.
      if (stop == std::string_view::npos) stop = m.find(next, at);
      if (stop == std::string_view::npos || stop > end) return std::nullopt;
    }
    // The literal before the last verb may have been found overlapping the closing one, which
    // leaves `at` beyond `end`; without this test the length below would wrap round.
    if (stop < at) return std::nullopt;
    const std::string_view hole = m.substr(at, stop - at);
    if (f.roles[k] == Role::Folder && hole.empty()) return std::nullopt;
    // Digits with an optional minus sign, nothing else. Failing here sends the caller on to the
    // next format instead of letting text pass as a number, which logMessage copies unchanged.
    if (f.roles[k] == Role::Number) {
      const std::string_view digits = hole.starts_with('-') ? hole.substr(1) : hole;
      if (digits.empty() ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
      }
    }
    holes.push_back(hole);
    at = stop + (k + 1 < n ? f.literals[k + 1].size() : 0);
  }
  return holes;
}

}  // namespace

// The prefix, a dash and eight hex digits: the first four bytes of SHA-256 over the key, a zero
// byte and the name. The same key and name give the same digits, so one file can be followed
// through all parts of a bundle. The prefix is not hashed.
std::string Pseudonyms::pseudonym(std::string_view name, std::string_view prefix) const {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  std::string input = key_;
  input += '\0';
  input.append(name);
  EVP_Digest(input.data(), input.size(), md, &n, EVP_sha256(), nullptr);
  return std::string(prefix) + "-" + hexOf(md, 4);
}

std::string Pseudonyms::element(std::string_view e) const {
  if (e.empty() || e == "." || e == "..") return std::string(e);
  // The digits come from the whole element, extension included, and the extension is then repeated
  // in the clear so that the kind of file can still be seen.
  return pseudonym(e, "ad") + std::string(extensionOf(e));
}

// Rewrites element by element and keeps the slashes, so depth and shared folders stay visible:
// "/home/demo/rapor.pdf" becomes "/home/ad-XXXXXXXX/ad-XXXXXXXX.pdf".
std::string Pseudonyms::path(std::string_view p) const {
  std::string out;
  size_t start = 0;
  // "<=" lets the empty element after a trailing slash through, so "a/" keeps its slash. start ==
  // 1 marks the first element of an absolute path, since the slash at 0 has an empty one before
  // it.
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view e = p.substr(start, end - start);
    const bool keep = keptElement(e, p.starts_with('/') && start == 1);
    if (start > 0) out += '/';
    out += keep ? std::string(e) : element(e);
    start = end + 1;
  }
  return out;
}

// Enters one spelling of a name into the tables freeText searches. The first replacement given for
// a spelling stays; later ones are ignored.
void Pseudonyms::addForm(std::string form, const std::string& replacement, bool word) {
  if (form.empty() || seen_.count(form)) return;
  uint64_t h = 0;
  // Must stay the same step as in freeText. "ab" hashes to 97 * 1,000,003 + 98 = 97,000,389 there
  // and here.
  for (unsigned char c : form) h = h * kHashBase + c;
  known_.push_back({form, replacement, word});
  // The maps hold indexes, not pointers, because known_ may move its elements as it grows.
  seen_.emplace(form, known_.size() - 1);
  byHash_.emplace(h, known_.size() - 1);
  // longest_ bounds how far freeText looks ahead, and the two byte tables let it pass over places
  // where no known name can begin or end. All three must cover every form added.
  longest_ = std::max(longest_, form.size());
  firstByte_[static_cast<unsigned char>(form.front())] = true;
  lastByte_[static_cast<unsigned char>(form.back())] = true;
}

void Pseudonyms::add(std::string_view name, const std::string& replacement) {
  if (name.empty()) return;
  // Judged on the name itself and passed on for all its spellings, whatever escapes they contain.
  const bool word = isWord(name);
  // The name as it is, as JSON and as the log lines write it.
  addForm(std::string(name), replacement, word);
  std::string json = jsonString(name);
  // Takes off the quotes jsonString puts round the text, so that a name is also found inside a
  // longer JSON string: a"b is looked for as a\"b too.
  addForm(json.substr(1, json.size() - 2), replacement, word);
  addForm(visibleControls(name), replacement, word);
}

void Pseudonyms::learnName(std::string_view name, std::string_view prefix) {
  if (name.empty()) return;
  add(name, pseudonym(name, prefix));
  // Kept in the spelling of the log lines, because matchFormat compares these with raw log
  // messages. Only folders are listed; companies are known to freeText alone.
  if (prefix == "klasor") folderNames_.push_back(visibleControls(name));
}

// Learns the elements one by one rather than the path as a whole, so that a bare file name in an
// error text gets the same pseudonym as in its full path.
void Pseudonyms::learnPath(std::string_view p) {
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view e = p.substr(start, end - start);
    if (!e.empty() && e != "." && e != ".." && !keptElement(e, p.starts_with('/') && start == 1)) {
      add(e, element(e));
    }
    start = end + 1;
  }
}

std::string Pseudonyms::freeText(std::string_view t) const {
  // One pass: at each place a word may begin, the longest known name that
  // ends where a word may end, looked up by its hash (the text's prefix
  // hashes make each look-up one step); names are never longer than
  // longest_, so the work grows with the text alone.
  std::vector<uint64_t> prefix(t.size() + 1, 0), power(std::min(t.size(), longest_) + 1, 1);
  for (size_t i = 0; i < t.size(); ++i) {
    prefix[i + 1] = prefix[i] * kHashBase + static_cast<unsigned char>(t[i]);
  }
  for (size_t i = 1; i < power.size(); ++i) power[i] = power[i - 1] * kHashBase;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(t[i]); };
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size();) {
    // Paths go first: their elements are replaced whether learnt or not, and the slashes stay. A
    // name inside the path therefore does not reach the search below.
    if (pathStart(t, i)) {
      const size_t end = pathEnd(t, i);
      out += path(t.substr(i, end - i));
      i = end;
      continue;
    }
    // A boundary lies wherever one of the two neighbouring bytes is not a word byte. With the same
    // test at the end of a name, "rapor" is found in "rapor.pdf" but not in "raporlar".
    const bool starts = i == 0 || !nameByte(byte(i - 1)) || !nameByte(byte(i));
    const Known* found = nullptr;
    size_t foundEnd = 0;
    if (starts && firstByte_[byte(i)]) {
      const size_t limit = std::min(t.size(), i + longest_);
      for (size_t j = i + 1; j <= limit; ++j) {
        if (!lastByte_[byte(j - 1)]) continue;
        if (j < t.size() && nameByte(byte(j)) && nameByte(byte(j - 1))) continue;
        // Hash of bytes i to j, got by taking the part before i out of the prefix hash. For "ab"
        // at the end of "x ab" this is prefix[4] - prefix[2] * power[2] = 97,000,389, the value
        // addForm stored.
        const uint64_t h = prefix[j] - prefix[i] * power[j - i];
        auto [lo, hi] = byHash_.equal_range(h);
        for (auto it = lo; it != hi; ++it) {
          const Known& k = known_[it->second];
          // Different names can share a hash, so the bytes decide. The loop goes on after a hit,
          // and a longer name found later replaces a shorter one.
          if (k.name.size() == j - i && t.compare(i, j - i, k.name) == 0) {
            found = &k;
            foundEnd = j;
          }
        }
      }
    }
    if (found != nullptr) {
      // A one-word name gives up the whole text, including what is already in `out`, not just the
      // word. With "Proje" and "Proje A" both known, "Proje A bitti" still only has its name
      // replaced, because the longer match wins and is not a single word.
      if (found->word) return kHidden;
      out += found->replacement;
      i = foundEnd;
      continue;
    }
    out += t[i];
    ++i;
  }
  return out;
}

// Works line by line so that one-word names, which make freeText give up its whole input, cost a
// single line and not the report. A missing last newline stays missing.
std::string Pseudonyms::freeLines(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out += freeText(text.substr(start, end - start));
    if (end < text.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

// Picks up names that only the log still knows, such as those of folders no longer connected. It
// calls add and not learnName, so folderNames_ stays as it was and logMessage later splits the
// same line in the same way.
void Pseudonyms::learnLogMessage(std::string_view message, std::string_view code) {
  for (const SplitFormat& f : logFormats()) {
    // With a code only that code's formats are tried; without one all of them, in order of fixed
    // text.
    if (!code.empty() && code != f.code) continue;
    auto holes = matchFormat(message, f, folderNames_);
    if (!holes) continue;
    for (size_t k = 0; k < holes->size(); ++k) {
      if (f.roles[k] == Role::Folder) add((*holes)[k], folderName((*holes)[k]));
      if (f.roles[k] == Role::Path) learnPath((*holes)[k]);
    }
    return;
  }
}

// Rebuilds the line from the first format that fits, replacing by role. The literals are copied as
// they are, so the line still reads like the log; a line that fits no format is treated as free
// text.
std::string Pseudonyms::logMessage(std::string_view message, std::string_view code) const {
  for (const SplitFormat& f : logFormats()) {
    if (!code.empty() && code != f.code) continue;
    auto holes = matchFormat(message, f, folderNames_);
    if (!holes) continue;
    std::string out(f.literals[0]);
    for (size_t k = 0; k < holes->size(); ++k) {
      const std::string_view h = (*holes)[k];
      switch (f.roles[k]) {
        case Role::Folder:
          out += folderName(h);
          break;
        case Role::Path:
          out += path(h);
          break;
        case Role::Number:
          out += h;
          break;
        case Role::Free:
          out += freeText(h);
          break;
      }
      out += f.literals[k + 1];
    }
    return out;
  }
  return freeText(message);
}

namespace {

// What the strings under a JSON key hold, and so which replacement Pseudonyms::json gives them.
enum class KeyRole { Free, Folder, Company, Path };

KeyRole keyRole(std::string_view key) {
  if (key == "name") return KeyRole::Folder;
  if (key == "company") return KeyRole::Company;
  // Some of these keys hold numbers in one report and paths in another. Listing them does no harm
  // to the numbers, since json applies a role to strings only.
  static constexpr std::string_view kPaths[] = {"path",     "folder",         "current_file",
                                                "files",    "skipped",        "over_limit",
                                                "not_sent", "wanted_not_sent"};
  if (std::find(std::begin(kPaths), std::end(kPaths), key) != std::end(kPaths)) {
    return KeyRole::Path;
  }
  return KeyRole::Free;
}

}  // namespace

std::string Pseudonyms::json(std::string_view text) const {
  simdjson::dom::parser parser;
  auto doc = parseJson(parser, text);
  // A part may hold an error message instead of JSON, when its report failed or its file could not
  // be read; its names are hidden as in plain text.
  if (doc.err) return freeLines(text);
  JsonWriter w(true);
  // A std::function, because the lambda calls itself through the captured name. Objects choose the
  // role anew by each field's key, while arrays hand theirs down: the strings in "files":
  // ["a/b.txt"] are treated as paths.
  const std::function<void(simdjson::dom::element, KeyRole)> walk = [&](simdjson::dom::element v,
                                                                        KeyRole role) {
    switch (v.type()) {
      case simdjson::dom::element_type::OBJECT: {
        // Held by value: the result get_object() returns ends with its statement.
        const simdjson::dom::object object = v.get_object().value_unsafe();
        w.beginObject();
        for (auto field : object) {
          w.key(field.key);
          walk(field.value, keyRole(field.key));
        }
        w.endObject();
        break;
      }
      case simdjson::dom::element_type::ARRAY: {
        const simdjson::dom::array array = v.get_array().value_unsafe();
        w.beginArray();
        for (auto item : array) walk(item, role);
        w.endArray();
        break;
      }
      case simdjson::dom::element_type::STRING: {
        const std::string_view s = v.get_string().value_unsafe();
        switch (role) {
          case KeyRole::Folder:
            w.string(s.empty() ? "" : folderName(s));
            break;
          case KeyRole::Company:
            w.string(s.empty() ? "" : company(s));
            break;
          case KeyRole::Path:
            w.string(s.empty() ? "" : path(s));
            break;
          case KeyRole::Free:
            w.string(freeText(s));
            break;
        }
        break;
      }
      default:
        // Numbers, booleans and null are copied as they stand.
        w.raw(simdjson::minify(v));
        break;
    }
  };
  walk(doc.value, KeyRole::Free);
  return w.take() + "\n";
}

std::string redactSecrets(std::string text) {
  // The first group holds the key, the colon and the spaces, which are put back, so
  // "access_token": "abc" becomes "access_token": "[gizlendi]". The value's pattern steps over
  // escaped quotes and so does not stop at a \" inside. Static, because compiling a regex is
  // costly.
  static const std::regex secretValue(
      R"re(("[^"]*(token|password|passwd|secret|parola|sifre|şifre)[^"]*"\s*:\s*)"(\\.|[^"\\])*")re",
      std::regex::icase);
  text = std::regex_replace(text, secretValue, std::string("$1\"") + kHidden + "\"");
  return redactText(text);
}

namespace {

// Turns a report that writes to an Output into a string. The reference to `s` holds only while
// `fn` runs, so `fn` must not keep the Output.
std::string capture(const std::function<void(const Output&)>& fn) {
  std::string s;
  fn([&s](std::string_view t) { s.append(t); });
  return s;
}

// The program's entries of the last day in the user's journal, one JSON
// object a line as journalctl prints them; empty when there is no journal
// or nothing in it.
std::string journalEntries() {
  int fds[2];
  if (!makeQuietPipe(fds)) return "";
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 does not carry the close-on-exec flag, so the child keeps its output
  // while the parent's own ends can be closed on exec. Errors go to /dev/null and stay off the
  // user's terminal.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (devNull >= 0) posix_spawn_file_actions_adddup2(&actions, devNull, STDERR_FILENO);
  const char* argv[] = {"journalctl", "--user", "-u", "kavra-desktop", "--since=-24h", "--no-pager",
                        "-o",         "json",   "-q", nullptr};
  pid_t pid = -1;
  // posix_spawnp looks the program up in PATH and returns an error number instead of setting
  // errno. On a system without journalctl rc is not 0 and the log stays empty.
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
      // Thirty seconds without a byte, or a poll error, end the reading; what has arrived until
      // then is kept.
      if (::poll(&p, 1, 30'000) <= 0) break;
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      // Reading goes on past the limit with the rest thrown away, so that journalctl can finish
      // instead of blocking on a full pipe. The text may exceed the limit by less than one buffer.
      if (out.size() < kMaxLogBytes) out.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    ::close(fds[0]);
    fds[0] = -1;
    (void)::waitpid(pid, &status, 0);
  }
  if (fds[0] >= 0) ::close(fds[0]);
  // Whole entries only.
  if (out.size() > kMaxLogBytes) out.resize(out.rfind('\n', kMaxLogBytes) + 1);
  return out;
}

struct JournalLine {
  std::string time;     // local, "2025-03-01T10:00:00"
  std::string ident;    // the program that wrote it
  std::string stamp;    // our own line's date and time, with its space
  std::string message;  // the rest
  std::string code;     // KAVRA_CODE, if any
  bool text = true;     // false: the journal kept bytes that are not text
};

// "2006/01/02 15:04:05 ", the date our log lines begin with.
bool ourStamp(std::string_view m) {
  // The length is tested first, as the fixed positions are read without further checks. Only the
  // shape counts, not the ranges of month or hour.
  if (m.size() < 20 || m[4] != '/' || m[7] != '/' || m[10] != ' ' || m[13] != ':' || m[16] != ':' ||
      m[19] != ' ') {
    return false;
  }
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (m[i] < '0' || m[i] > '9') return false;
  }
  return true;
}

// Lines that are not JSON objects are skipped. The fields are copied into strings because the
// views end with the parser's next document.
std::vector<JournalLine> journalLines(std::string_view entries) {
  std::vector<JournalLine> lines;
  simdjson::dom::parser parser;
  size_t start = 0;
  while (start < entries.size()) {
    size_t end = entries.find('\n', start);
    if (end == std::string_view::npos) end = entries.size();
    const std::string_view entry = entries.substr(start, end - start);
    start = end + 1;
    auto doc = parseJson(parser, entry);
    if (doc.err || !doc.value.is_object()) continue;
    JournalLine l;
    std::string_view s;
    // get returns an error code that is 0 on success, hence the "!". The journal gives
    // microseconds as a string: "1740823200000000" / 1,000,000 is 2025-03-01T10:00:00 in UTC,
    // written here in local time.
    if (!doc.value["__REALTIME_TIMESTAMP"].get(s)) {
      const long long us = std::atoll(std::string(s).c_str());
      const std::time_t t = static_cast<std::time_t>(us / 1'000'000);
      struct tm tm {};
      ::localtime_r(&t, &tm);
      char when[32];
      std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &tm);
      l.time = when;
    }
    if (!doc.value["SYSLOG_IDENTIFIER"].get(s)) l.ident = visibleControls(s);
    if (!doc.value["KAVRA_CODE"].get(s)) l.code = s;
    // journalctl writes a message that is not printable text as an array of byte values, so
    // reading it as a string fails; logText then prints the placeholder.
    if (doc.value["MESSAGE"].get(s)) {
      l.text = false;
    } else if (ourStamp(s)) {
      // The stamp's 20 bytes include the space after the time. The rest is kept byte for byte, as
      // it is matched against the log formats next.
      l.stamp = s.substr(0, 20);
      l.message = s.substr(20);
    } else {
      l.message = visibleControls(s);
    }
    lines.push_back(std::move(l));
  }
  return lines;
}

// The journal's lines, names hidden by `names` unless it is null.
std::string logText(const std::vector<JournalLine>& lines, Pseudonyms* names) {
  // A pass of its own before any line is written: a name that appears only in a later line is then
  // hidden in the earlier ones too.
  if (names != nullptr) {
    for (const JournalLine& l : lines) {
      if (!l.stamp.empty()) names->learnLogMessage(l.message, l.code);
    }
  }
  std::string out;
  for (const JournalLine& l : lines) {
    out += l.time + " " + l.ident + ": " + l.stamp;
    if (!l.text) {
      out += kHidden;
    } else if (names == nullptr) {
      out += l.message;
    } else if (!l.stamp.empty()) {
      out += names->logMessage(l.message, l.code);
    } else {
      out += names->freeText(l.message);
    }
    out += '\n';
  }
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
      // 12 is the length of "PRETTY_NAME=". If no newline follows, the count stays huge and substr
      // stops at the end of the text. The value keeps its quotes.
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
  const std::string path = folderFilePath(configPath, kSupportKeyFile, "");
  std::string key;
  // A missing, unreadable or shorter key is replaced by a new one of 32 random bytes, 64 hex
  // digits. Pseudonyms from before such a change no longer match later ones.
  if (!readFile(path, key, 0, kSupportKeyFile.cap) && key.size() >= 32) return key;
  unsigned char b[32];
  if (!strongRandom(b, sizeof b)) return "";
  key = hexOf(b, sizeof b);
  (void)writeOwnFile(path, key);  // unkept: this bundle's names are still hidden
  return key;
}

// The archive takes a new name or replaces a regular file, and nothing
// else: a device (/dev/null as root), a pipe, a folder or a link named by
// --out is refused and left as it is. The name itself is replaced by a
// rename, which follows no link.
Error checkOut(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself and not at its target. ENOENT also covers a missing parent
  // folder, which passes here and shows up when the archive is written.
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
  std::string file;
  const char* what;  // told to the user before writing
  std::string data;
  // Points at the entry in ourFiles(), so that list must outlive the parts. Null for the parts the
  // program makes itself.
  const OurFile* copied = nullptr;  // a file of ours carried as it is, secrets hidden
};

// The parts in the archive's order: what the program says, then the files
// of ours beside the configuration that a bundle may carry.
std::vector<Part> bundleParts() {
  // The order of these nine is that of the enum below, by which membersOf fills them; a part added
  // here needs its number there, in the same place. Copied files follow, so they do not shift the
  // numbers.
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
  };
  for (const OurFile& f : ourFiles()) {
    if (!f.inBundle || f.secret || f.perFolder) continue;
    parts.push_back({std::string(f.kind.prefix), f.bundleText, "", &f});
  }
  return parts;
}

// Part numbers of the parts the program makes.
enum : size_t {
  kList,
  kDoctor,
  kStatus,
  kDetails,
  kPasses,
  kRecent,
  kLog,
  kVersions,
  kSettings,
};

std::vector<TarMember> membersOf(const std::string& configPath, const Config& cfg, bool realNames) {
  std::vector<Part> parts = bundleParts();
  // What support reads is in Turkish, whatever the user chose.
  constexpr Language kTurkish = Language::Turkish;
  Agent agent;
  agent.ConfigPath = configPath;
  // Every text as on pipes and files.
  const Shown plain{false};
  parts[kList].data = bundleList(kTurkish, realNames);
  parts[kDoctor].data = checksText(runChecks(configPath, kTurkish), kTurkish);
  parts[kStatus].data = capture([&](const Output& o) {
    // A report that fails leaves its error text as the part's content, and the bundle is still
    // made.
    if (Error err = statusJson(agent, o, plain)) o(err.text() + "\n");
  });
  parts[kDetails].data = capture([&](const Output& o) {
    if (Error err = statusListing(agent, o, true, "", plain)) o(err.text() + "\n");
  });
  HistoryQuery passes;
  passes.passes = true;
  passes.form = HistoryQuery::Form::Json;
  parts[kPasses].data = capture([&](const Output& o) {
    if (Error err = showHistory(configPath, passes, o, plain)) o(err.text() + "\n");
  });
  HistoryQuery recent;
  recent.form = HistoryQuery::Form::Json;
  recent.since = timeAdd(wallNow(), -std::chrono::hours(24 * 7));
  parts[kRecent].data = capture([&](const Output& o) {
    if (Error err = showHistory(configPath, recent, o, plain)) o(err.text() + "\n");
  });
  // Read before any rewriting and kept apart as lines, because logText needs the message and its
  // code separately.
  std::vector<JournalLine> journal = journalLines(journalEntries());
  parts[kVersions].data = versions();
  for (Part& p : parts) {
    if (p.copied == nullptr) continue;
    const std::string path = folderFilePath(configPath, p.copied->kind, "");
    if (Error err = readFile(path, p.data, 0, p.copied->kind.cap)) p.data = err.text() + "\n";
  }

  if (realNames) {
    parts[kLog].data = logText(journal, nullptr);
    parts[kSettings].data = settingsOf(cfg);
  } else {
    // Every name we know of first, so that free text finds them; then
    // each part by its shape.
    Pseudonyms names(pseudonymKey(configPath));
    for (const Folder& f : cfg.folders()) {
      names.learnName(f.Name, "klasor");
      names.learnName(f.Company, "sirket");
      names.learnPath(f.Path);
      for (const Delivery& d : readHistory(configPath, f.ID).deliveries) names.learnPath(d.path);
      const FolderState state = loadState(statePath(configPath, f.ID));
      for (auto row : state.Files) names.learnPath(std::string(row.first));
      std::string skipped;
      if (!readFile(folderFilePath(configPath, kSkippedFile, f.ID), skipped)) {
        auto account = decodeSkipped(skipped);
        for (const SkipList& l : account.value.lists) {
          for (const std::string& p : l.paths) names.learnPath(p);
        }
      }
    }
    // Goes before the other parts, as logText also teaches `names` what only the log mentions, and
    // the calls below then hide that as well.
    parts[kLog].data = logText(journal, &names);
    parts[kDoctor].data = names.freeLines(parts[kDoctor].data);
    parts[kStatus].data = names.json(parts[kStatus].data);
    parts[kDetails].data = names.freeLines(parts[kDetails].data);
    parts[kPasses].data = names.json(parts[kPasses].data);
    parts[kRecent].data = names.json(parts[kRecent].data);
    parts[kSettings].data = names.json(settingsOf(cfg));
    for (Part& p : parts) {
      if (p.copied != nullptr) p.data = names.json(p.data);
    }
  }
  // Comes after both branches, which would have left this part empty.
  if (journal.empty()) parts[kLog].data = "günlükte bu program için son 24 saatte satır yok\n";

  std::vector<TarMember> members;
  for (Part& p : parts) {
    // Done for every part and also when real names are kept: asking for names does not ask for
    // secrets.
    std::string data = redactSecrets(std::move(p.data));
    // Every token, wherever it might have slipped in.
    for (const Folder& f : cfg.folders()) {
      // Searches again from the start until the token no longer occurs. An empty token is passed
      // over, since find would match it everywhere.
      for (size_t at; !f.Token.empty() && (at = data.find(f.Token)) != std::string::npos;) {
        data.replace(at, f.Token.size(), kHidden);
      }
    }
    // The common prefix makes the archive unpack into one folder.
    members.push_back({"kavra-destek/" + p.file, std::move(data)});
  }
  return members;
}

}  // namespace

// Local time to the second, for example "kavra-destek-20250301-100000.tar.gz", so names sort by
// date.
std::string bundleFileName() {
  const std::time_t t = std::time(nullptr);
  struct tm tm {};
  ::localtime_r(&t, &tm);
  char name[64];
  std::strftime(name, sizeof name, "kavra-destek-%Y%m%d-%H%M%S.tar.gz", &tm);
  return name;
}

std::string bundleList(Language lang, bool realNames) {
  std::string list = tr(lang, std::string("Kavra destek paketi şunları içerir:")) + "\n";
  // Built from the same bundleParts as the archive, so the list shown to the user and the one
  // packed as BENIOKU.txt cannot differ in their files.
  for (const Part& p : bundleParts()) list += "  " + p.file + ": " + tr(lang, p.what) + "\n";
  list += tr(lang, std::string("Dosyaların içerikleri, erişim anahtarları ve parolalar pakette "
                               "yoktur.")) +
          "\n";
  list +=
      tr(lang,
         std::string(realNames ? "Dosya, klasör ve şirket adları olduğu gibi bırakıldı (--names)."
                               : "Dosya, klasör ve şirket adları takma adlarla değiştirildi; "
                                 "gerçek adlar için: --names")) +
      "\n";
  return list;
}

// The same contents as the archive's, without writing it. Fails only when the configuration cannot
// be loaded; trouble with a single part appears as that part's text.
Expected<std::vector<TarMember>> bundleMembers(const std::string& configPath, bool realNames) {
  auto cfg = loadConfig(configPath);
  if (cfg.err) return {{}, cfg.err};
  return {membersOf(configPath, cfg.value, realNames), {}};
}

Error writeSupportBundle(const std::string& configPath, const std::string& path, bool realNames,
                         const std::function<void()>& accepted) {
  auto cfg = loadConfig(configPath);
  if (cfg.err) return cfg.err;
  if (Error err = checkOut(path)) return err;
  // Called once the configuration and the target have passed and before the slow gathering starts;
  // it may be empty. Reading or packing can still fail after it, so it does not announce success.
  if (accepted) accepted();
  auto archive = gzipTar(membersOf(configPath, cfg.value, realNames), wallNow().sec);
  if (archive.err) return archive.err;
  return writeFileAtomic(path, archive.value);
}

}  // namespace kavra
