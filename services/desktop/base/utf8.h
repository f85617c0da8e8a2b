// UTF-8 decoding with Go's rules: each invalid byte decodes to U+FFFD of length 1.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace kavra {

inline constexpr char32_t kRuneError = 0xFFFD;

// The first rune of `s` and its length in bytes. An empty input gives
// (kRuneError, 0); an invalid or overlong sequence gives (kRuneError, 1).
inline std::pair<char32_t, size_t> decodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (!cont(1)) return {kRuneError, 1};
    return {static_cast<char32_t>(((c0 & 0x1F) << 6) | (b(1) & 0x3F)), 2};
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return {kRuneError, 1};
    if (c0 == 0xE0 && b(1) < 0xA0) return {kRuneError, 1};
    if (c0 == 0xED && b(1) > 0x9F) return {kRuneError, 1};  // surrogates
    return {static_cast<char32_t>(((c0 & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)), 3};
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return {kRuneError, 1};
    if (c0 == 0xF0 && b(1) < 0x90) return {kRuneError, 1};
    if (c0 == 0xF4 && b(1) > 0x8F) return {kRuneError, 1};
    return {static_cast<char32_t>(((c0 & 0x07) << 18) | ((b(1) & 0x3F) << 12) |
                                  ((b(2) & 0x3F) << 6) | (b(3) & 0x3F)),
            4};
  }
  return {kRuneError, 1};
}

// Whether `s` is valid UTF-8 throughout.
inline bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    auto [r, len] = decodeRune(s.substr(i));
    if (r == kRuneError && len == 1) return false;
    i += len;
  }
  return true;
}

// `s` with each byte that is not part of valid UTF-8 replaced by U+FFFD,
// one replacement per byte, as the JSON writer does.
inline std::string toValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  while (!s.empty()) {
    auto [r, len] = decodeRune(s);
    if (r == kRuneError && len == 1) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(s.substr(0, len));
    }
    s.remove_prefix(len);
  }
  return out;
}

}  // namespace kavra
