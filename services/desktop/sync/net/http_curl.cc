// The HTTP transport on libcurl: pooled easy handles, a total time limit,
// streamed request bodies and a capped reply body.
#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/files_read.h"
#include "base/mutex.h"
#include "base/redact.h"
#include "sync/net/address.h"
#include "sync/net/failure.h"
#include "sync/net/http.h"
#include "sync/net/trust.h"

namespace kavra {

const Error& errStopped() {
  static const Error err = newError("istek durduruldu");
  return err;
}

namespace {

// Handles kept for reuse; each keeps its own live connections.
constexpr size_t kMaxIdleHandles = 8;
constexpr long kUploadBuffer = 512 * 1024;
// How long a proxy tunnel may take to open while the proxy's schemes are
// still being learnt: some proxies answer the first request with 407 and
// then never answer the second one, sent with the credentials on the same
// connection.
constexpr long kLearningConnectMs = 15'000;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Go spells the operation of a failed request "Post", "Put", "Get".
std::string opName(const std::string& method) {
  std::string op = method;
  for (size_t i = 1; i < op.size(); ++i) op[i] = static_cast<char>(std::tolower(op[i]));
  return op;
}

// The address as it may appear in an error: no user information.
std::string redacted(const std::string& url) { return hideUserInfo(url); }

using Clock = std::chrono::steady_clock;

// The longest sleep between two looks at the control while the cap holds
// the body back.
constexpr auto kCapNap = std::chrono::milliseconds(100);

// One exchange's state, shared with libcurl's callbacks.
struct Exchange {
  const HttpRequest* req = nullptr;
  std::string body;
  bool capped = false;  // the reply was longer than maxReplyBody
  Error readErr;        // the request body's own failure

  // With a control: the time limit is kept here rather than by libcurl, less
  // the time the cap held the body back.
  Clock::time_point start{};
  Clock::duration limit{};
  Clock::duration heldBack{};
  int64_t capSeen = 0;    // the last cap that held the body back
  int64_t sent = 0;       // body bytes read so far
  bool stopped = false;   // the control asked to stop
  bool timedOut = false;  // the time limit passed
  // The cap's token bucket: bytes that may go now, refilled at the cap.
  double credit = 0;
  Clock::time_point refilled{};

  // How many of `want` bytes may be read now, after waiting for the cap as
  // long as it takes; 0 when the control asks to stop meanwhile.
  size_t allowance(size_t want);
};

size_t Exchange::allowance(size_t want) {
  const TransferControl& c = *req->control;
  for (;;) {
    if (c.stop.load()) return 0;
    const int64_t cap = c.sendCap.load();
    const Clock::time_point now = Clock::now();
    if (cap <= 0) {
      credit = 0;
      refilled = now;
      return want;
    }
    capSeen = cap;
    // At most an eighth of a second's worth goes at once, so that a lower
    // cap takes hold at once and the rate stays even.
    const double burst = std::max(static_cast<double>(cap) / 8, 1.0);
    const double elapsed = std::chrono::duration<double>(now - refilled).count();
    credit = std::min(burst, credit + elapsed * static_cast<double>(cap));
    refilled = now;
    const double target = std::min(static_cast<double>(want), burst);
    if (credit >= target) return static_cast<size_t>(std::min(credit, static_cast<double>(want)));
    auto wait = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>((target - credit) / static_cast<double>(cap)));
    wait = std::clamp<Clock::duration>(wait, std::chrono::milliseconds(1), kCapNap);
    std::this_thread::sleep_for(wait);
    heldBack += Clock::now() - now;
  }
}

size_t onWrite(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  size_t len = size * n;
  size_t room = x->req->maxReplyBody - x->body.size();
  if (len <= room) {
    x->body.append(data, len);
    return len;
  }
  // Keep what fits and stop the transfer: the rest is never read.
  x->body.append(data, room);
  x->capped = true;
  return 0;
}

size_t onRead(char* buf, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  if (!x->req->read) return 0;
  size_t want = size * n;
  if (x->req->control) {
    // Never wait for more than the body still has.
    const int64_t left = std::max<int64_t>(1, x->req->bodyLength - x->sent);
    want = x->allowance(std::min<size_t>(want, static_cast<size_t>(left)));
    if (want == 0) {
      x->stopped = true;
      return CURL_READFUNC_ABORT;
    }
  }
  Expected<size_t> got = x->req->read(buf, want);
  if (got.err) {
    x->readErr = got.err;
    return CURL_READFUNC_ABORT;
  }
  x->credit -= static_cast<double>(got.value);
  x->sent += static_cast<int64_t>(got.value);
  return got.value;
}

// Called by libcurl at least about once a second, also while it waits for
// the server: a stop or the end of the time limit cuts the request.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(user);
  if (x->req->control->onTurn) x->req->control->onTurn();
  if (x->req->control->stop.load()) {
    x->stopped = true;
    return 1;
  }
  if (Clock::now() - x->start - x->heldBack > x->limit) {
    x->timedOut = true;
    return 1;
  }
  return 0;
}

int onSeek(void* user, curl_off_t offset, int origin) {
  auto* x = static_cast<Exchange*>(user);
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  if (!x->req->read) return CURL_SEEKFUNC_OK;
  if (!x->req->rewind || !x->req->rewind()) return CURL_SEEKFUNC_CANTSEEK;
  x->sent = 0;
  return CURL_SEEKFUNC_OK;
}

// Loopback is never proxied; the platform's own exceptions still hold.
std::string noProxyList() {
  std::string list(kLoopbackNoProxy);
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return list + "," + v;
  }
  return list;
}

class CurlClient : public HttpClient {
 public:
  CurlClient(CurlOptions opts, RouteFunc route)
      : opts_(std::move(opts)), route_(std::move(route)), noProxy_(noProxyList()) {}
  ~CurlClient() override {
    for (CURL* h : idle_) curl_easy_cleanup(h);
  }
  HttpReply roundTrip(const HttpRequest& req) override;

 private:
  CURL* take();
  void give(CURL* h);
  void configure(CURL* h, const HttpRequest& req, Exchange& x, curl_slist* headers,
                 char* errbuf) const;
  // Sets the route's proxy, its credentials and the authorities trusted.
  Error route(CURL* h, const NetRoute& r);
  // The authorities trusted first (the test's file, else libcurl's own
  // bundle) and those of `extra` after them, read again when `extra`
  // changes.
  Expected<std::shared_ptr<const std::string>> bundleWith(CURL* h, const std::string& extra);

  const CurlOptions opts_;
  const RouteFunc route_;
  const std::string noProxy_;
  Mutex mu_;
  std::vector<CURL*> idle_ GUARDED_BY(mu_);
  // Per proxy, the schemes it offered when it last asked for credentials:
  // one that offers Basic alone is sent them at once, rather than each
  // request (and its body) going twice.
  Mutex authMu_;
  std::map<std::string, long> offered_ GUARDED_BY(authMu_);
  Mutex bundleMu_;
  std::string bundleKey_ GUARDED_BY(bundleMu_);
  std::shared_ptr<const std::string> bundle_ GUARDED_BY(bundleMu_);
};

// Identifies a file's present content well enough to read it again when it changes.
std::string fileKey(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return path;
  return path + "|" + std::to_string(st.st_size) + "|" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + "|" + std::to_string(st.st_ino);
}

Expected<std::shared_ptr<const std::string>> CurlClient::bundleWith(CURL* h,
                                                                    const std::string& extra) {
  std::string base = opts_.caFile;
  if (base.empty()) {
    char* builtIn = nullptr;
    curl_easy_getinfo(h, CURLINFO_CAINFO, &builtIn);
    if (builtIn) base = builtIn;
  }
  const std::string key = fileKey(base) + "\n" + fileKey(extra);
  MutexLock lock(bundleMu_);
  if (bundle_ && key == bundleKey_) return {bundle_, {}};
  auto all = trustBundle(h, base, extra);
  if (all.err) return {{}, all.err};
  bundle_ = std::make_shared<const std::string>(std::move(all.value));
  bundleKey_ = key;
  return {bundle_, {}};
}

Error CurlClient::route(CURL* h, const NetRoute& r) {
  if (r.err) return r.err;
  curl_easy_setopt(h, CURLOPT_PROXY, r.proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, r.noProxy.c_str());
  if (!r.proxy.empty()) {
    unsigned long schemes = CURLAUTH_ANY;
    {
      MutexLock lock(authMu_);
      auto it = offered_.find(r.proxy);
      if (it != offered_.end() && it->second == static_cast<long>(CURLAUTH_BASIC)) {
        schemes = CURLAUTH_BASIC;
      }
    }
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, schemes);
    if (!r.user.empty() || !r.password.empty()) {
      curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, r.user.c_str());
      curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, r.password.c_str());
      if (schemes == CURLAUTH_ANY) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         std::min(kLearningConnectMs, static_cast<long>(opts_.timeout.count())));
      }
    }
  }
  if (!r.extraCaFile.empty()) {
    auto bundle = bundleWith(h, r.extraCaFile);
    if (bundle.err) return bundle.err;
    // The blob is copied by libcurl; ours stays for the proxy's own TLS too.
    curl_blob blob{const_cast<char*>(bundle.value->data()), bundle.value->size(), CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  }
  return {};
}

CURL* CurlClient::take() {
  {
    MutexLock lock(mu_);
    if (!idle_.empty()) {
      CURL* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  return curl_easy_init();
}

void CurlClient::give(CURL* h) {
  MutexLock lock(mu_);
  if (idle_.size() < kMaxIdleHandles) {
    idle_.push_back(h);
    return;
  }
  curl_easy_cleanup(h);
}

void CurlClient::configure(CURL* h, const HttpRequest& req, Exchange& x, curl_slist* headers,
                           char* errbuf) const {
  bool https = req.url.rfind("https:", 0) == 0 || req.url.rfind("HTTPS:", 0) == 0;
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  if (req.control) {
    // The limit is kept by onProgress, so that waiting for the cap does not
    // count; libcurl only bounds the connection's setting up.
    x.start = Clock::now();
    x.refilled = x.start;
    x.limit = opts_.timeout;
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts_.timeout.count()));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
  } else {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(opts_.timeout.count()));
  }
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Never from https down to http.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  // Authorization stays with the first host (libcurl drops it elsewhere).
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, noProxy_.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
  curl_easy_setopt(h, CURLOPT_READDATA, &x);
  curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, onSeek);
  curl_easy_setopt(h, CURLOPT_SEEKDATA, &x);
  if (!opts_.caFile.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, opts_.caFile.c_str());
  }
  curl_off_t len = req.bodyLength;
  if (req.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, len);
  } else if (req.method == "PUT") {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, len);
    // Large bodies in large pieces: a read and a send per 512 KiB rather
    // than per 64 KiB.
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (req.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (len > 0) {
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, len);
    }
  }
}

curl_slist* headerList(const HttpRequest& req) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : req.headers) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  // "Expect: 100-continue" would cost a round trip before every upload.
  return curl_slist_append(list, "Expect:");
}

// A line break in a value would start a header of its own.
const std::string* badHeader(const HttpRequest& req) {
  for (const auto& [name, value] : req.headers) {
    if (name.empty() || name.find_first_of(":\r\n", 0) != std::string::npos ||
        value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return &name;
    }
  }
  return nullptr;
}

HttpReply CurlClient::roundTrip(const HttpRequest& req) {
  HttpReply reply;
  if (const std::string* name = badHeader(req)) {
    reply.err =
        errorf("%s %q: invalid header value for %q", opName(req.method), redacted(req.url), *name);
    return reply;
  }
  CURL* h = take();
  if (!h) {
    reply.err = errorf("%s %q: cannot start a transfer", opName(req.method), redacted(req.url));
    return reply;
  }
  Exchange x;
  x.req = &req;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = headerList(req);
  configure(h, req, x, headers, errbuf);
  NetRoute way;
  long used = 0;  // the proxy's schemes the request was allowed
  if (route_) {
    way = route_(req.url);
    {
      MutexLock lock(authMu_);
      auto it = offered_.find(way.proxy);
      used = it != offered_.end() && it->second == static_cast<long>(CURLAUTH_BASIC)
                 ? static_cast<long>(CURLAUTH_BASIC)
                 : static_cast<long>(CURLAUTH_ANY);
    }
    if (Error err = route(h, way)) {
      curl_easy_reset(h);
      curl_slist_free_all(headers);
      give(h);
      reply.err = errorf("%v (ayrıntı: %s %q)", err, opName(req.method), redacted(req.url));
      return reply;
    }
  }
  CURLcode rc = curl_easy_perform(h);
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  long connectCode = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  long offered = 0;  // set when the proxy asked for credentials
  curl_easy_getinfo(h, CURLINFO_PROXYAUTH_AVAIL, &offered);
  // The proxy asked for credentials and then never answered the request that
  // carried them: from now on it is sent Basic at once, and this request is
  // sent again that way, unless part of its body has gone.
  const bool unanswered = rc == CURLE_OPERATION_TIMEDOUT && !x.timedOut && connectCode == 407 &&
                          used == static_cast<long>(CURLAUTH_ANY) &&
                          (offered & static_cast<long>(CURLAUTH_BASIC)) != 0 &&
                          (!way.user.empty() || !way.password.empty());
  if (unanswered) {
    offered = static_cast<long>(CURLAUTH_BASIC);
  }
  if (offered != 0) {
    MutexLock lock(authMu_);
    offered_[way.proxy] = offered;
  }
  // Forget the pointers into this call's stack before the handle waits in
  // the pool; open connections and caches stay.
  curl_easy_reset(h);
  curl_slist_free_all(headers);
  give(h);

  if (unanswered && x.sent == 0 && !x.stopped) return roundTrip(req);
  reply.body = std::move(x.body);
  if (x.stopped) {
    reply.body.clear();
    reply.err = errStopped();
    return reply;
  }
  // How the transfer ended, as the one classifier reads it.
  TransferOutcome outcome;
  outcome.curlCode = static_cast<int>(rc);
  outcome.responseCode = code;
  outcome.connectCode = connectCode;
  outcome.proxyAsked = offered != 0;
  outcome.timedOut = x.timedOut;
  outcome.cap = x.capSeen;
  outcome.oneShot = req.oneShot;
  // The proxy refused the credentials (or asked for some): its 407 is never
  // the server's reply.
  if (!x.readErr && proxyRefusal(outcome, way)) {
    reply.body.clear();
    reply.err = errorf("%s (ayrıntı: %s %q: proxy 407)", classifyFailure(outcome, way).text(),
                       opName(req.method), redacted(req.url));
    return reply;
  }
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && x.capped)) {
    reply.status = static_cast<int>(code);
    return reply;
  }
  // A final status means the reply came and its body failed; a redirect or
  // nothing at all means there is no reply.
  bool final = code >= 200 && (code < 300 || code >= 400);
  reply.status = final ? static_cast<int>(code) : 0;
  if (!final) reply.body.clear();
  if (x.readErr) {
    reply.err = errorf("%s %q: %w", opName(req.method), redacted(req.url), x.readErr);
  } else {
    std::string why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    if (x.timedOut) {
      rc = CURLE_OPERATION_TIMEDOUT;
      why = goFormat("Operation timed out after %d milliseconds",
                     {static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(x.limit).count())});
    }
    // libcurl quotes a proxy's address whole when it cannot use it.
    why = redactText(why, routeSecrets(way));
    outcome.curlCode = static_cast<int>(rc);
    outcome.why = why;
    reply.err = errorf("%s (ayrıntı: %s %q: %s)", classifyFailure(outcome, way).text(),
                       opName(req.method), redacted(req.url), why);
  }
  return reply;
}

}  // namespace

std::vector<std::string> routeSecrets(const NetRoute& way) {
  std::vector<std::string> out;
  if (way.proxy.empty()) {
    for (const char* name :
         {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"}) {
      if (const char* v = std::getenv(name)) {
        for (std::string& s : userInfoSecrets(v)) out.push_back(std::move(s));
      }
    }
  }
  for (std::string& s : userInfoSecrets(way.proxy)) out.push_back(std::move(s));
  out.push_back(way.user);
  out.push_back(way.password);
  return out;
}

std::shared_ptr<HttpClient> newCurlClient(CurlOptions opts) {
  globalInit();
  return std::make_shared<CurlClient>(std::move(opts), RouteFunc());
}

std::shared_ptr<HttpClient> newCurlClient(CurlOptions opts, RouteFunc route) {
  globalInit();
  return std::make_shared<CurlClient>(std::move(opts), std::move(route));
}

std::shared_ptr<HttpClient> defaultHttpClient() {
  static const std::shared_ptr<HttpClient> client = newCurlClient(CurlOptions{});
  return client;
}

}  // namespace kavra
