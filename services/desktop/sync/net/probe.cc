// The server probe on libcurl: one request without a token, its headers and
// the certificate chain, and a second connection that only reads the
// certificate when the first did not trust it.
#include "sync/net/probe.h"

#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/jsonread.h"
#include "base/redact.h"
#include "sync/net/address.h"
#include "sync/net/trust.h"

namespace kavra {

namespace {

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Handle = std::unique_ptr<CURL, CurlDeleter>;

void resolve(ServerProbe& p) {
  std::string host = p.host;
  // A bracketed IPv6 literal resolves without its brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    p.resolveError = gai_strerror(rc);
    return;
  }
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[NI_MAXHOST] = {};
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) ==
        0) {
      std::string s = text;
      bool seen = false;
      for (const std::string& have : p.addresses) seen = seen || have == s;
      if (!seen) p.addresses.push_back(s);
    }
  }
  ::freeaddrinfo(found);
}

size_t keepBody(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t len = size * n;
  if (body->size() < 64 * 1024) body->append(data, std::min(len, 64 * 1024 - body->size()));
  return len;
}

size_t keepDate(char* data, size_t size, size_t n, void* user) {
  auto* date = static_cast<std::string*>(user);
  std::string_view line(data, size * n);
  constexpr std::string_view kName = "date:";
  if (line.size() > kName.size()) {
    std::string lower(line.substr(0, kName.size()));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == kName) {
      std::string_view v = line.substr(kName.size());
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) {
        v.remove_suffix(1);
      }
      *date = std::string(v);
    }
  }
  return size * n;
}

std::optional<Time> httpTime(const std::string& text) {
  if (text.empty()) return std::nullopt;
  time_t t = curl_getdate(text.c_str(), nullptr);
  if (t == -1) return std::nullopt;
  return Time::fromUnixNanos(static_cast<int64_t>(t) * 1'000'000'000);
}

// The first certificate of the chain: the server's own.
void readCertificate(CURL* h, ServerProbe& p) {
  curl_certinfo* info = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CERTINFO, &info) != CURLE_OK || !info ||
      info->num_of_certs < 1) {
    return;
  }
  for (curl_slist* f = info->certinfo[0]; f; f = f->next) {
    std::string_view field = f->data;
    auto take = [&](std::string_view name) -> std::optional<std::string> {
      if (field.substr(0, name.size()) != name) return std::nullopt;
      return std::string(field.substr(name.size()));
    };
    if (auto v = take("Issuer:")) p.issuer = *v;
    if (auto v = take("Subject:")) p.subject = *v;
    if (auto v = take("Expire date:")) p.certExpires = httpTime(*v);
  }
}

// Everything both connections share; an error when the ca_file in force
// cannot be used.
Error common(CURL* h, const ProbeOptions& opts, char* errbuf) {
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(opts.timeout.count()));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  if (opts.route) {
    curl_easy_setopt(h, CURLOPT_PROXY, opts.route->proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, opts.route->noProxy.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
    if (!opts.route->user.empty() || !opts.route->password.empty()) {
      curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, opts.route->user.c_str());
      curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, opts.route->password.c_str());
    }
  } else {
    curl_easy_setopt(h, CURLOPT_NOPROXY, std::string(kLoopbackNoProxy).c_str());
  }
  curl_easy_setopt(h, CURLOPT_CERTINFO, 1L);
  if (!opts.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, opts.caFile.c_str());
  // The authorities the passes trust: the ca_file in force beside the system's.
  if (opts.route && !opts.route->extraCaFile.empty()) {
    auto bundle = trustBundle(h, opts.caFile, opts.route->extraCaFile);
    if (bundle.err) return bundle.err;
    curl_blob blob{bundle.value.data(), bundle.value.size(), CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  }
  return {};
}

bool isJsonObject(const std::string& body) {
  simdjson::dom::parser parser;
  auto doc = parseJson(parser, body);
  return !doc.err && doc.value.is_object();
}

}  // namespace

ServerProbe probeServer(const std::string& server, const ProbeOptions& opts) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  ServerProbe p;
  const Address a = parseAddress(server).value_or(Address());
  p.host = a.host;
  p.https = a.scheme == "https";
  resolve(p);

  Handle h(curl_easy_init());
  if (!h) {
    p.transportError = "aktarım başlatılamadı";
    return p;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  if (Error err = common(h.get(), opts, errbuf)) {
    p.transportError = err.text();
    return p;
  }
  const std::string url = server + "/api/desktop/sync";
  std::string body, date;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, "{}");
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, keepBody);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, keepDate);
  curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &date);
  CURLcode rc = curl_easy_perform(h.get());
  curl_slist_free_all(headers);
  long code = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &code);
  long offered = 0;  // set when the proxy asked for credentials
  curl_easy_getinfo(h.get(), CURLINFO_PROXYAUTH_AVAIL, &offered);
  curl_easy_getinfo(h.get(), CURLINFO_HTTP_CONNECTCODE, &p.connectCode);
  p.curlCode = static_cast<int>(rc);
  const NetRoute way = opts.route ? *opts.route : NetRoute();
  TransferOutcome outcome;
  outcome.curlCode = p.curlCode;
  outcome.responseCode = code;
  outcome.connectCode = p.connectCode;
  outcome.proxyAsked = offered != 0;
  // A proxy's 407 is its own refusal, never the server's answer.
  if (rc == CURLE_OK && !proxyRefusal(outcome, way)) {
    p.answered = true;
    p.status = static_cast<int>(code);
    p.kavraLike = code == 401 && isJsonObject(body);
    p.serverDate = httpTime(date);
    if (p.https) readCertificate(h.get(), p);
    return p;
  }
  std::string why = rc == CURLE_OK      ? "proxy 407"
                    : errbuf[0] != '\0' ? std::string(errbuf)
                                        : std::string(curl_easy_strerror(rc));
  // libcurl quotes a proxy's address whole when it cannot use it.
  p.transportError = redactText(why, routeSecrets(way));
  outcome.why = p.transportError;
  p.failure = classifyFailure(outcome, way, false);
  const bool certificateRejected = p.failure->kind == FailureKind::CertificateRejected ||
                                   p.failure->kind == FailureKind::ProxyInspects;
  if (certificateRejected) {
    // Who signed what the server showed: a connection that sends nothing.
    Handle look(curl_easy_init());
    if (look) {
      char lookErr[CURL_ERROR_SIZE] = {0};
      (void)common(look.get(), opts, lookErr);  // it worked for the first connection
      curl_easy_setopt(look.get(), CURLOPT_URL, server.c_str());
      curl_easy_setopt(look.get(), CURLOPT_CONNECT_ONLY, 1L);
      curl_easy_setopt(look.get(), CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(look.get(), CURLOPT_SSL_VERIFYHOST, 0L);
      if (curl_easy_perform(look.get()) == CURLE_OK) readCertificate(look.get(), p);
    }
  }
  return p;
}

}  // namespace kavra
