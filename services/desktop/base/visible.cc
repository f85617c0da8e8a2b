// Control characters written out visibly.
#include "base/visible.h"

namespace kavra {

namespace {

bool isC0(unsigned char c) { return c < 0x20 || c == 0x7F; }
// The lead byte of a C1 control is 0xC2, the second byte 0x80–0x9F.
bool isC1At(std::string_view s, size_t i) {
  return static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size() &&
         static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

}  // namespace

std::string visibleControls(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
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
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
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

}  // namespace kavra
