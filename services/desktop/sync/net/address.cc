// Addresses through libcurl's URL parser.
#include "sync/net/address.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>

namespace kavra {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextDeleter {
  void operator()(char* s) const { curl_free(s); }
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One part as libcurl holds it; "" when it holds none.
std::string part(CURLU* u, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(u, which, &raw, 0) != CURLUE_OK || !raw) return "";
  std::unique_ptr<char, TextDeleter> text(raw);
  return text.get();
}

}  // namespace

std::optional<Address> splitAddress(std::string_view text) {
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  Address a;
  a.scheme = lower(text.substr(0, sep));
  // The authority: up to the path, query or fragment.
  std::string_view after = text.substr(sep + 3);
  const size_t end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, end);
  if (end != std::string_view::npos) a.rest = std::string(after.substr(end));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    a.hasUserInfo = true;
    a.userInfo = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  a.hostPort = std::string(authority);
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = host.substr(1, close - 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  a.written = std::string(host);
  return a;
}

std::optional<Address> parseAddress(std::string_view text) {
  for (unsigned char c : text) {
    // A NUL would end the text early for libcurl, which would then read
    // another address than the one checked.
    if (c <= ' ' || c == 0x7f) return std::nullopt;
  }
  std::optional<Address> a = splitAddress(text);
  if (!a) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  const std::string whole(text);
  // Any scheme, and an address that names no host ("direct://") too.
  if (curl_url_set(u.get(), CURLUPART_URL, whole.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_NO_AUTHORITY) != CURLUE_OK) {
    return std::nullopt;
  }
  a->host = part(u.get(), CURLUPART_HOST);
  const std::string port = part(u.get(), CURLUPART_PORT);
  if (!port.empty()) std::from_chars(port.data(), port.data() + port.size(), a->port);
  return a;
}

bool isLoopbackHost(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (lower(host) == "localhost") return true;
  const std::string text(host);
  in_addr v4{};
  // inet_pton takes the dotted form of four numbers only, never "127.1".
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  }
  return false;
}

bool plainHttpAllowed(const Address& a) {
  return isLoopbackHost(a.host) && a.host == a.written &&
         (a.written == "localhost" || a.written == "127.0.0.1");
}

}  // namespace kavra
