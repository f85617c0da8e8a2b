// Control characters written out visibly.
#include "base/visible.h"

#include <unistd.h>

#include "base/utf8.h"

namespace kavra {

namespace {

const char kHex[] = "0123456789abcdef";

bool isC0(unsigned char c) { return c < 0x20 || c == 0x7F; }
// The lead byte of a C1 control is 0xC2, the second byte 0x80–0x9F.
bool isC1At(std::string_view s, size_t i) {
  // The bounds test comes before the second byte is read, so a lone 0xC2 at the end of the text is
  // no control. Scanning byte by byte is enough, because 0xC2 can't be a continuation byte inside
  // a longer UTF-8 sequence.
  return static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size() &&
         static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

// A character a terminal must not receive as it is.
bool unsafeRune(char32_t r) {
  return r < 0x20 || (r >= 0x7F && r <= 0x9F) || r == 0x061C || r == 0x200E || r == 0x200F ||
         (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
}

// Writes four hex digits, highest first: 0x202E gives 2, 0, 2, e. Only runes up to U+FFFF fit, and
// the highest one unsafeRune accepts is U+2069.
void appendU(std::string& out, char32_t r) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 15];
}

void appendX(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Whether `text` needs no change on a terminal: printable ASCII throughout,
// the usual case, is checked without decoding.
bool plainAscii(std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

}  // namespace

// Works on bytes rather than decoded runes, which is how invalid UTF-8 passes through unchanged.
std::string visibleControls(std::string_view text) {
  auto control = [&](size_t i) {
    return isC0(static_cast<unsigned char>(text[i])) || isC1At(text, i);
  };
  size_t i = 0;
  while (i < text.size() && !control(i)) ++i;
  if (i == text.size()) return std::string(text);

  std::string out(text.substr(0, i));
  out.reserve(text.size() + 16);
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (isC0(c)) {
      appendX(out, c);
    } else if (isC1At(text, i)) {
      const auto c1 = static_cast<unsigned char>(text[++i]);
      out += "\\u00";
      out += kHex[c1 >> 4];
      out += kHex[c1 & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string terminalText(std::string_view text) {
  if (plainAscii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  while (!text.empty()) {
    auto [r, len] = decodeRune(text);
    // The length tells a stray byte from a real U+FFFD in the text, which takes three bytes and is
    // kept.
    if (r == kRuneError && len == 1) {
      appendX(out, static_cast<unsigned char>(text[0]));
    } else if (r < 0x20 || r == 0x7F) {
      appendX(out, static_cast<unsigned char>(r));
    } else if (unsafeRune(r)) {
      appendU(out, r);
    } else {
      out.append(text.substr(0, len));
    }
    text.remove_prefix(len);
  }
  return out;
}

std::string terminalJson(std::string_view json) {
  if (plainAscii(json)) return std::string(json);
  std::string out;
  out.reserve(json.size() + 16);
  while (!json.empty()) {
    auto [r, len] = decodeRune(json);
    // Raw C0 controls cannot stand in JSON text; the writer never leaves any.
    if (!(r == kRuneError && len == 1) && r >= 0x20 && unsafeRune(r)) {
      appendU(out, r);
    } else {
      out.append(json.substr(0, len));
    }
    json.remove_prefix(len);
  }
  return out;
}

std::string asIs(std::string_view text) { return std::string(text); }

bool isTerminal(int fd) {
  // Both answers are fixed at the first call, whichever descriptor it asks about, so redirecting
  // either stream later doesn't change them. Other descriptors are asked anew each time.
  static const bool out = ::isatty(STDOUT_FILENO) == 1;
  static const bool err = ::isatty(STDERR_FILENO) == 1;
  if (fd == STDOUT_FILENO) return out;
  if (fd == STDERR_FILENO) return err;
  return ::isatty(fd) == 1;
}

std::string forStdout(std::string_view text, PipedForm piped) {
  return isTerminal(STDOUT_FILENO) ? terminalText(text) : piped(text);
}

std::string forStderr(std::string_view text, PipedForm piped) {
  return isTerminal(STDERR_FILENO) ? terminalText(text) : piped(text);
}

}  // namespace kavra
