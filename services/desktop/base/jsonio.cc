// JSON writing with the escaping and layout that stored files and requests use.
#include "base/jsonio.h"

#include <charconv>

#include "base/utf8.h"

namespace kavra {

namespace {
// An ASCII byte written as it is inside a string literal.
bool plainByte(unsigned char c) {
  // DEL (0x7f) counts as plain, since JSON demands escapes only below 0x20; bytes from 0x80 up go
  // to the UTF-8 decoding instead.
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}
}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // A run of bytes that stand for themselves goes in at once.
    size_t run = i;
    while (run < s.size() && plainByte(static_cast<unsigned char>(s[run]))) ++run;
    // After a run, i sits on a byte that needs care or at the end, where s[i] must not be read.
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i == s.size()) break;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    auto [r, len] = decodeRune(s.substr(i));
    // Length 1 tells a broken byte from a real U+FFFD in the text, which takes three bytes and is
    // copied below.
    if (r == kRuneError && len == 1) {
      out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

// Each value and key passes through here before its text is written, which places the commas and
// line breaks. A value after a key gets neither, because the key already took them for the pair.
void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (hasElems_.empty()) return;
  if (hasElems_.back()) out_ += ',';
  hasElems_.back() = true;
  if (indent_) {
    out_ += '\n';
    out_.append(hasElems_.size() * 2, ' ');
  }
}

void JsonWriter::open(char c) {
  beforeValue();
  out_ += c;
  hasElems_.push_back(false);
}

// Needs an open container, as back() on an empty stack is undefined. The entry is popped before
// indenting, so the bracket lines up with the line that opened it: two spaces when one container
// stays open.
void JsonWriter::close(char c) {
  bool had = hasElems_.back();
  hasElems_.pop_back();
  if (indent_ && had) {
    out_ += '\n';
    out_.append(hasElems_.size() * 2, ' ');
  }
  out_ += c;
}

JsonWriter& JsonWriter::beginObject() {
  open('{');
  return *this;
}
JsonWriter& JsonWriter::endObject() {
  close('}');
  return *this;
}
JsonWriter& JsonWriter::beginArray() {
  open('[');
  return *this;
}
JsonWriter& JsonWriter::endArray() {
  close(']');
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  beforeValue();
  // The text is neither checked nor indented again.
  out_.append(json);
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view k) {
  beforeValue();
  appendJsonString(out_, k);
  out_ += indent_ ? ": " : ":";
  // The next call must write the value: it will skip the comma and line break.
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view s) {
  beforeValue();
  appendJsonString(out_, s);
  return *this;
}

JsonWriter& JsonWriter::integer(int64_t v) {
  beforeValue();
  // The longest int64_t, -9223372036854775808, has 20 characters, so the conversion cannot run out
  // of room.
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out_.append(buf, end);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

std::string jsonString(std::string_view s) {
  std::string out;
  appendJsonString(out, s);
  return out;
}

}  // namespace kavra
