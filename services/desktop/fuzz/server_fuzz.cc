// normalizeServer: whatever it accepts is an https address, or an http
// address whose host, as the HTTP library itself reads it, is this computer.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "sync/net/client.h"

using kavra::fuzz::check;

namespace {

// The host libcurl would connect to for `url`, or "" when it does not parse.
std::string curlHost(const std::string& url) {
  CURLU* u = curl_url();
  std::string host;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* h = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) host = h;
    curl_free(h);
  }
  curl_url_cleanup(u);
  return host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);
  auto got = kavra::normalizeServer(raw);
  if (got.err) {
    const std::string& t = got.err.text();
    check(t.rfind("Kavra adresi anlaşılmadı: ", 0) == 0 ||
              t.rfind("Kavra adresi https ile başlamalı: ", 0) == 0,
          "unexpected error text: " + t);
    return 0;
  }
  const std::string& s = got.value;
  check(!s.empty() && s.back() != '/', "trailing slash kept: " + s);
  bool https = s.rfind("https://", 0) == 0;
  bool http = s.rfind("http://", 0) == 0;
  check(https || http, "neither https nor http: " + s);
  if (http) {
    std::string host = curlHost(s);
    check(host == "localhost" || host == "127.0.0.1",
          "plain http accepted for a host that is not this computer: " + s + " -> " + host);
  }
  return 0;
}
