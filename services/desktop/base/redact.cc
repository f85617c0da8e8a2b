// Hiding the secrets in addresses and in texts that quote them.
#include "base/redact.h"

#include <algorithm>
#include <cctype>

namespace kavra {

namespace {

bool schemeByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Where what follows a scheme's "://" at the start of `text` begins, or 0
// when `text` does not start with a scheme.
size_t afterScheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return 0;
  size_t i = 1;
  while (i < text.size() && schemeByte(text[i])) ++i;
  return text.substr(i, 3) == "://" ? i + 3 : 0;
}

bool isQuote(char c) { return c == '\'' || c == '"' || c == '`'; }

// Where a word ends in free text.
bool breaksWord(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || isQuote(c) || c == '(' || c == '<' ||
         c == '[' || c == '{' || c == ',' || c == ';' || c == '=';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Where the user information of the address whose "@" is at `at` in `text`
// starts: after the quote it lies within on its line, else at the start of
// its word; after a scheme there.
size_t userInfoStart(std::string_view text, size_t at) {
  size_t lineStart = text.rfind('\n', at);
  lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
  size_t start = std::string_view::npos;
  // The nearest quote before it on the line, if it opens a quotation (a
  // quoted address may hold spaces).
  for (size_t i = at; i-- > lineStart;) {
    if (!isQuote(text[i])) continue;
    const auto before = text.substr(lineStart, i - lineStart);
    if (std::count(before.begin(), before.end(), text[i]) % 2 == 0) start = i + 1;
    break;
  }
  if (start == std::string_view::npos) {
    start = at;
    while (start > lineStart && !breaksWord(text[start - 1])) --start;
  }
  return start + afterScheme(text.substr(start, at - start));
}

}  // namespace

std::string hideUserInfo(std::string_view address) {
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  // Space before the address is no part of it.
  size_t start = 0;
  while (start < at && std::isspace(static_cast<unsigned char>(address[start]))) ++start;
  start += afterScheme(address.substr(start, at - start));
  return std::string(address.substr(0, start)) + std::string(kHiddenSecret) +
         std::string(address.substr(at));
}

std::vector<std::string> userInfoSecrets(std::string_view address) {
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos) return {};
  size_t start = 0;
  while (start < at && std::isspace(static_cast<unsigned char>(address[start]))) ++start;
  start += afterScheme(address.substr(start, at - start));
  const std::string_view info = address.substr(start, at - start);
  std::vector<std::string> out;
  auto add = [&out](std::string_view s) {
    if (s.empty()) return;
    for (std::string v : {std::string(s), percentDecoded(s)}) {
      if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(std::move(v));
    }
  };
  add(info);
  if (const size_t colon = info.find(':'); colon != std::string_view::npos) {
    add(info.substr(0, colon));
    add(info.substr(colon + 1));
  }
  return out;
}

std::string redactText(std::string_view text, const std::vector<std::string>& secrets) {
  std::string s(text);
  // The longest first, so that a password is not half hidden by a shorter
  // secret inside it.
  std::vector<std::string_view> known(secrets.begin(), secrets.end());
  std::sort(known.begin(), known.end(),
            [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  for (std::string_view secret : known) {
    if (secret.size() < 3) continue;
    for (size_t at = s.find(secret); at != std::string::npos;
         at = s.find(secret, at + kHiddenSecret.size())) {
      s.replace(at, secret.size(), kHiddenSecret);
    }
  }
  // From the last "@" back: an "@" within user information already hidden
  // is no address of its own.
  std::string out;
  size_t end = s.size();  // s[end..] is in `out` already
  for (size_t at = s.rfind('@'); at != std::string::npos;) {
    const size_t start = userInfoStart(s, at);
    if (start < at) {
      out.insert(0, std::string(kHiddenSecret) + s.substr(at, end - at));
      end = start;
    }
    if (start == 0) break;
    at = s.rfind('@', start - 1);
  }
  out.insert(0, s.substr(0, end));
  return out;
}

}  // namespace kavra
