/*
 * Escapes text for markup one decoded character at a time, without checking for references already
 * in it, so text passed through twice is escaped twice: "&lt;" becomes "&amp;lt;".
 */
#include "base/markup.h"

#include "base/utf8.h"
#include "base/visible.h"

namespace kavra {

namespace {

// Surrogates, U+FFFE and U+FFFF are out, as are the C0 controls other than tab, line feed and
// carriage return; DEL and the C1 controls pass.
bool isXmlChar(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

}  // namespace

std::string escapeMarkup(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  while (!s.empty()) {
    auto [r, len] = decodeRune(s);
    switch (r) {
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\t':
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        // U+FFFD itself passes isXmlChar, so without the length test a stray byte would be copied
        // raw into the output. A real U+FFFD in the text takes three bytes and is copied.
        if (!isXmlChar(r) || (r == kRuneError && len == 1)) {
          out += "\xEF\xBF\xBD";
        } else {
          out.append(s.substr(0, len));
        }
    }
    s.remove_prefix(len);
  }
  return out;
}

std::string notificationBody(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  while (!text.empty()) {
    auto [r, len] = decodeRune(text);
    if (r == '&') {
      out += "&amp;";
    } else if (r == '<') {
      out += "&lt;";
    } else if (r == '>') {
      out += "&gt;";
    } else if (r == '\n' || r == '\t') {
      out += static_cast<char>(r);
    } else if (r == kRuneError && len == 1) {
      // Caught before terminalText, so that a stray byte ends up as U+FFFD.
      out += "\xEF\xBF\xBD";
    } else {
      // Controls written out; everything else comes back as it is.
      out += terminalText(text.substr(0, len));
    }
    text.remove_prefix(len);
  }
  return out;
}

}  // namespace kavra
