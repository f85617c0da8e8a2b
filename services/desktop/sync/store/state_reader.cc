// The state file's streamed reader. It accepts exactly the documents the
// DOM parser accepts (the same grammar, nesting limit, escapes, surrogates
// and number forms; bytes that are not UTF-8 stand for U+FFFD as in
// parseJson) and decodes them as Go's encoding/json does; the tests and
// the fuzzer hold it to a plain DOM reader (testing/state_reference.h).
#include "sync/store/state_reader.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "base/fd.h"
#include "base/timeutil.h"
#include "base/utf8.h"

namespace kavra {

namespace {

constexpr size_t kPiece = size_t{1} << 20;
// Non-empty objects and arrays may nest this deep less one, the root
// included; an empty one does not count (as with simdjson's default).
constexpr int kMaxDepth = 1024;

// A byte's classes, as bits.
constexpr uint8_t kPlain = 1;  // taken as it is inside a string
constexpr uint8_t kDelim = 2;  // ends a number or a word
constexpr uint8_t kSpace = 4;  // white space between tokens

constexpr std::array<uint8_t, 256> kClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = kPlain;
  t['"'] = kDelim;
  t['\\'] = 0;
  for (unsigned char c : {' ', '\t', '\n', '\r'}) t[c] = kSpace | kDelim;
  for (unsigned char c : {',', ':', '[', ']', '{', '}'}) t[c] |= kDelim;
  return t;
}();

enum class Kind { Bad, String, Int, Null, True, False, Other };

int hexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c |= 0x20;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool hex4(const char* p, uint32_t& out) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    int d = hexDigit(static_cast<unsigned char>(p[i]));
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  out = v;
  return true;
}

void appendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The one place a record's MD5 is taken from its text: only the form we
// write is known; other text, null or another type is an unknown sum.
void setMD5(FileState& f, std::string_view text) { f.MD5 = Md5Sum::parse(text); }

enum class Top { Other, Files, Digest, SentAt, Retry, Note, LastRun };

Top topField(std::string_view key) {
  if (key == "files") return Top::Files;
  if (key == "digest") return Top::Digest;
  if (key == "sent_at") return Top::SentAt;
  if (key == "retry") return Top::Retry;
  if (key == "note") return Top::Note;
  if (key == "last_run") return Top::LastRun;
  return Top::Other;
}

// The fewest bytes one record takes as the writer lays it out (an empty
// path, one-digit numbers, no MD5); a text laid out otherwise only makes
// the table grow as it goes.
constexpr size_t kMinRecordText = 68;

enum class RecordField { Other, Size, ModTime, MD5 };

RecordField recordField(std::string_view key) {
  if (key == "size") return RecordField::Size;
  if (key == "mod_time") return RecordField::ModTime;
  if (key == "md5") return RecordField::MD5;
  return RecordField::Other;
}

// The table's keys counted instead of kept (the summary's reading).
struct KeyCount {
  int64_t records = 0;
  // Every key so far greater than the one before, as the writer orders
  // them: only then are they all different and the count exact.
  bool ordered = true;
  std::string last;
};

class Parser {
 public:
  // `knownSize`, when not 0, is the length of the whole text. With `count`
  // the table's records are read and checked but only counted there.
  Parser(StateSource& source, size_t limit, size_t sizeHint, size_t knownSize,
         KeyCount* count = nullptr)
      : source_(source),
        limit_(limit),
        knownSize_(knownSize),
        count_(count),
        cap_(std::clamp<size_t>(sizeHint, 64, kPiece)) {
    buf_.reset(new char[cap_]);
  }

  // The whole document into `s`; false when it is not one JSON document
  // or not an object (either reads as an empty state).
  bool document(FolderState& s) {
    if (peek() != '{') return false;
    const bool ok = members([&] {
      const Top field = topField(str_);
      return colon() && topValue(field, s);
    });
    return ok && peek() == -1 && !broken_;
  }

 private:
  // --- The buffer ---------------------------------------------------------

  // Moves the unread bytes from pos_ on to the front and reads more behind
  // them, growing the buffer only for a token longer than it. False when
  // nothing more comes (the end, a failed read or the limit passed).
  bool more() {
    if (eof_) return false;
    if (pos_ > 0) {
      std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    if (end_ == cap_) {
      std::unique_ptr<char[]> grown(new char[2 * cap_]);
      std::memcpy(grown.get(), buf_.get(), end_);
      buf_ = std::move(grown);
      cap_ *= 2;
    }
    ssize_t n = source_.read(buf_.get() + end_, cap_ - end_);
    if (n <= 0 || static_cast<size_t>(n) > limit_ - total_) {
      eof_ = true;
      broken_ = n != 0;
      return false;
    }
    total_ += static_cast<size_t>(n);
    end_ += static_cast<size_t>(n);
    return true;
  }

  // At least `n` unread bytes at pos_.
  bool ensure(size_t n) {
    while (end_ - pos_ < n) {
      if (!more()) return false;
    }
    return true;
  }

  // The next byte that is not white space, left unread; -1 at the end.
  int peek() {
    for (;;) {
      while (pos_ < end_) {
        const unsigned char c = static_cast<unsigned char>(buf_[pos_]);
        if (!(kClass[c] & kSpace)) return c;
        ++pos_;
      }
      if (!more()) return -1;
    }
  }

  bool colon() {
    if (peek() != ':') return false;
    ++pos_;
    return true;
  }

  // --- Tokens -------------------------------------------------------------

  // The string whose quote is at pos_, into str_: a view of the buffer when
  // it is taken as it stands, else of text_. Valid until the next read.
  bool string() {
    size_t i = pos_ + 1;
    for (;;) {
      const auto* b = reinterpret_cast<const unsigned char*>(buf_.get());
      while (i < end_ && (kClass[b[i]] & kPlain)) ++i;
      if (i == end_) {
        const size_t off = i - pos_;
        if (!more()) return false;
        i = pos_ + off;
        continue;
      }
      const unsigned char c = b[i];
      if (c == '"') {
        str_ = std::string_view(buf_.get() + pos_ + 1, i - pos_ - 1);
        pos_ = i + 1;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (end_ - i < 4 && !eof_) {
          const size_t off = i - pos_;
          more();  // at the end, the bytes there are decide
          i = pos_ + off;
          continue;
        }
        auto [rune, len] =
            decodeRune(std::string_view(buf_.get() + i, std::min<size_t>(4, end_ - i)));
        if (rune != kRuneError || len != 1) {
          i += len;
          continue;
        }
      }
      // An escape or a byte that is not UTF-8: the text is built apart.
      text_.assign(buf_.get() + pos_ + 1, i - pos_ - 1);
      pos_ = i;
      return slowString();
    }
  }

  bool slowString() {
    for (;;) {
      if (pos_ == end_ && !more()) return false;
      size_t i = pos_;
      const auto* b = reinterpret_cast<const unsigned char*>(buf_.get());
      while (i < end_ && (kClass[b[i]] & kPlain)) ++i;
      text_.append(buf_.get() + pos_, i - pos_);
      pos_ = i;
      if (i == end_) continue;
      const unsigned char c = b[i];
      if (c == '"') {
        ++pos_;
        str_ = text_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape()) return false;
        continue;
      }
      while (end_ - pos_ < 4 && more()) {
      }
      auto [rune, len] =
          decodeRune(std::string_view(buf_.get() + pos_, std::min<size_t>(4, end_ - pos_)));
      if (rune == kRuneError && len == 1) {
        text_.append("\xEF\xBF\xBD");
      } else {
        text_.append(buf_.get() + pos_, len);
      }
      pos_ += len;
    }
  }

  // The escape at pos_, appended to text_.
  bool escape() {
    if (!ensure(2)) return false;
    char plain = 0;
    switch (buf_[pos_ + 1]) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        return false;
    }
    if (plain != 0) {
      text_.push_back(plain);
      pos_ += 2;
      return true;
    }
    uint32_t cp = 0;
    if (!ensure(6) || !hex4(buf_.get() + pos_ + 2, cp)) return false;
    pos_ += 6;
    if (cp >= 0xD800 && cp < 0xDC00) {
      // Only a low surrogate may follow, as the next escape.
      uint32_t low = 0;
      if (!ensure(6) || buf_[pos_] != '\\' || buf_[pos_ + 1] != 'u' ||
          !hex4(buf_.get() + pos_ + 2, low) || low < 0xDC00 || low > 0xDFFF) {
        return false;
      }
      cp = (((cp - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
      pos_ += 6;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    appendUTF8(text_, cp);
    return true;
  }

  // The run of bytes at pos_ up to the next delimiter, into str_.
  void word() {
    size_t i = pos_;
    for (;;) {
      const auto* b = reinterpret_cast<const unsigned char*>(buf_.get());
      while (i < end_ && !(kClass[b[i]] & kDelim)) ++i;
      if (i < end_) break;
      const size_t off = i - pos_;
      const bool got = more();
      i = pos_ + off;
      if (!got) break;
    }
    str_ = std::string_view(buf_.get() + pos_, i - pos_);
    pos_ = i;
  }

  // A word that is a number: Int with int_ when it is an int64, Other for
  // any other number the DOM parser takes, Bad for one it refuses.
  Kind number(std::string_view w) {
    size_t i = w.front() == '-' ? 1 : 0;
    const size_t first = i;
    uint64_t v = 0;
    while (i < w.size() && i - first < 19 && static_cast<unsigned>(w[i] - '0') < 10) {
      v = v * 10 + static_cast<unsigned>(w[i] - '0');
      ++i;
    }
    const size_t digits = i - first;
    const bool negative = first == 1;
    if (i == w.size() && digits > 0 && (digits == 1 || w[first] != '0')) {
      constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
      if (!negative && v <= kMax) {
        int_ = static_cast<int64_t>(v);
        return Kind::Int;
      }
      if (negative && v <= kMax + 1) {
        int_ = static_cast<int64_t>(0 - v);
        return Kind::Int;
      }
    }
    return oddNumber(w);
  }

  // Fractions, exponents and integers near or past the 64-bit range are
  // rare here; the DOM parser's own number reading settles them, so that
  // what it takes and refuses, and how it rounds, stays exactly the same.
  Kind oddNumber(std::string_view w) {
    if (w.front() != '-' && static_cast<unsigned>(w.front() - '0') >= 10) return Kind::Bad;
    if (!numbers_) numbers_.emplace();
    simdjson::dom::element e;
    if (numbers_->parse(w.data(), w.size(), true).get(e)) return Kind::Bad;
    if (e.type() == simdjson::dom::element_type::INT64 && !e.get_int64().get(int_)) {
      return Kind::Int;
    }
    return e.is_number() ? Kind::Other : Kind::Bad;
  }

  // --- Values -------------------------------------------------------------

  // One value of any kind, at a place nested `depth` deep; objects and
  // arrays are checked and passed over.
  Kind value(int depth) {
    const int c = peek();
    switch (c) {
      case '"':
        return string() ? Kind::String : Kind::Bad;
      case '{':
      case '[':
        return container(depth) ? Kind::Other : Kind::Bad;
      case -1:
      case ',':
      case ':':
      case ']':
      case '}':
        return Kind::Bad;
      default:
        break;
    }
    word();
    if (str_.empty()) return Kind::Bad;
    if (str_ == "true") return Kind::True;
    if (str_ == "false") return Kind::False;
    if (str_ == "null") return Kind::Null;
    return number(str_);
  }

  bool container(int depth) {
    const char close = buf_[pos_] == '{' ? '}' : ']';
    bool first = true;
    return items(close, [&] {
      if (first && ++depth >= kMaxDepth) return false;  // only a non-empty one nests
      first = false;
      if (close == '}' && !(peek() == '"' && string() && colon())) return false;
      return value(depth) != Kind::Bad;
    });
  }

  // The items of the object or array whose opening bracket is at pos_, up
  // to `close`, each read by `item`; false at the first fault.
  template <class Item>
  bool items(char close, Item&& item) {
    ++pos_;
    if (peek() == close) {
      ++pos_;
      return true;
    }
    for (;;) {
      if (!item()) return false;
      const int c = peek();
      if (c == close) {
        ++pos_;
        return true;
      }
      if (c != ',') return false;
      ++pos_;
    }
  }

  // The members of the object whose '{' is at pos_: `member` is called with
  // each key read into str_, and reads the colon and the value itself.
  template <class Member>
  bool members(Member&& member) {
    return items('}', [&] { return peek() == '"' && string() && member(); });
  }

  bool topValue(Top field, FolderState& s) {
    if (field == Top::Files && peek() == '{') return files(s.Files);
    const Kind k = value(1);
    switch (field) {
      case Top::Digest:
        if (k == Kind::String) s.Digest.assign(str_);
        break;
      case Top::Note:
        if (k == Kind::String) s.Note.assign(str_);
        break;
      case Top::SentAt:
      case Top::LastRun:
        if (k == Kind::String) {
          auto t = parseRFC3339(str_);
          if (!t.err) (field == Top::SentAt ? s.SentAt : s.LastRun) = t.value;
        }
        break;
      case Top::Retry:
        if (k == Kind::True || k == Kind::False) s.Retry = k == Kind::True;
        break;
      default:
        break;
    }
    return k != Kind::Bad;
  }

  // The files object at pos_, merged into `table` (nested 2 deep), or
  // counted when counting.
  bool files(FileTable& table) {
    if (count_) return countFiles(*count_);
    // Room for as many records as the text can hold, so that the table
    // never moves while it grows: what is not used is never touched.
    if (table.empty() && knownSize_ > 0) table.reserve(knownSize_ / kMinRecordText, knownSize_);
    std::string key;  // one buffer for every key
    const bool ok = members([&] {
      key.assign(str_);
      if (!colon()) return false;
      FileState f;
      if (peek() == '{') {
        if (!record(f)) return false;
      } else if (value(2) == Kind::Bad) {
        return false;
      }
      // Written in key order, so the table is sorted only when the file
      // was not; a key repeated later wins.
      table.add(key, f);
      return true;
    });
    if (ok) table.sortByPath();
    return ok;
  }

  // The files object at pos_ read as files() reads it, its keys counted
  // while they come in the writer's order; one out of that order (or
  // repeated) leaves the count unsure.
  bool countFiles(KeyCount& count) {
    return members([&] {
      if (count.ordered) {
        if (count.records > 0 && !(std::string_view(count.last) < str_)) {
          count.ordered = false;
          std::string().swap(count.last);
        } else {
          count.last.assign(str_);
          ++count.records;
        }
      }
      if (!colon()) return false;
      FileState f;
      if (peek() == '{') return record(f);
      return value(2) != Kind::Bad;
    });
  }

  // One file's record at pos_ (nested 3 deep).
  bool record(FileState& f) {
    return members([&] {
      const RecordField field = recordField(str_);
      if (!colon()) return false;
      const Kind k = value(3);
      if (k == Kind::Bad) return false;
      if (field == RecordField::Size && k == Kind::Int) f.Size = int_;
      if (field == RecordField::ModTime && k == Kind::Int) f.ModTime = int_;
      if (field == RecordField::MD5) setMD5(f, k == Kind::String ? str_ : std::string_view());
      return true;
    });
  }

  StateSource& source_;
  const size_t limit_;
  const size_t knownSize_;
  KeyCount* const count_;
  size_t total_ = 0;
  size_t cap_;
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  bool broken_ = false;

  std::string_view str_;
  std::string text_;
  int64_t int_ = 0;
  std::optional<simdjson::dom::parser> numbers_;
};

// Reads from `fd` and closes it at the end.
class FileSource : public StateSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ssize_t read(char* dst, size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_.get(), dst, n);
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  }

 private:
  Fd fd_;
};

class TextSource : public StateSource {
 public:
  TextSource(std::string_view text, size_t piece)
      : text_(text), piece_(std::max<size_t>(piece, 1)) {}
  ssize_t read(char* dst, size_t n) override {
    const size_t take = std::min({n, piece_, text_.size()});
    std::memcpy(dst, text_.data(), take);
    text_.remove_prefix(take);
    return static_cast<ssize_t>(take);
  }

 private:
  std::string_view text_;
  size_t piece_;
};

FolderState read(StateSource& source, size_t limit, size_t sizeHint, size_t knownSize = 0,
                 KeyCount* count = nullptr) {
  FolderState s;
  Parser parser(source, limit, sizeHint, knownSize, count);
  if (!parser.document(s)) {
    s = FolderState();
    if (count) *count = KeyCount();
  }
  return s;
}

// The summary of a state read while counting; nothing when the count is unsure.
std::optional<StateSummary> counted(const FolderState& s, const KeyCount& count) {
  if (!count.ordered) return std::nullopt;
  StateSummary out = summaryOf(s);
  out.Files = count.records;
  return out;
}

// Opens `path` for reading; -1 when it cannot be. `hint` and `known` as the
// parser takes them; false (with the file closed) when it is over `limit`.
int openState(const std::string& path, size_t limit, size_t& hint, size_t& known) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return -1;
  hint = kPiece;
  known = 0;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (static_cast<uint64_t>(st.st_size) > limit) return -1;
    hint = static_cast<size_t>(st.st_size) + 1;  // the end shows in the first read
    known = static_cast<size_t>(st.st_size);
  }
  return fd.release();
}

}  // namespace

FolderState readStateStream(StateSource& source, size_t limit) {
  return read(source, limit, kPiece);
}

FolderState readStateFile(const std::string& path, size_t limit) {
  size_t hint = 0, known = 0;
  const int fd = openState(path, limit, hint, known);
  if (fd < 0) return {};
  FileSource source(fd);
  return read(source, limit, hint, known);
}

FolderState readStateText(std::string_view text, size_t piece) {
  TextSource source(text, piece);
  return read(source, SIZE_MAX, piece);
}

StateSummary readStateSummaryFile(const std::string& path, size_t limit) {
  size_t hint = 0, known = 0;
  const int fd = openState(path, limit, hint, known);
  if (fd < 0) return {};
  KeyCount count;
  std::optional<StateSummary> summary;
  {
    FileSource source(fd);
    summary = counted(read(source, limit, hint, 0, &count), count);
  }
  return summary ? std::move(*summary) : summaryOf(readStateFile(path, limit));
}

StateSummary readStateSummaryText(std::string_view text, size_t piece) {
  KeyCount count;
  TextSource source(text, piece);
  auto summary = counted(read(source, SIZE_MAX, piece, 0, &count), count);
  return summary ? std::move(*summary) : summaryOf(readStateText(text, piece));
}

}  // namespace kavra
