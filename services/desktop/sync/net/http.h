// The HTTP transport seam: one request in, one reply out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"

namespace kavra {

// What the caller tells its requests while they run: the cap on body bytes
// sent a second, which may change at any moment and applies within a
// fraction of a second, and a request to cut every request at once. Shared
// by reference and outliving the requests; any thread may set either.
struct TransferControl {
  std::atomic<int64_t> sendCap{0};  // body bytes per second; 0: no cap
  std::atomic<bool> stop{false};    // cut requests under way and refuse new ones
  // Set before the first request; called on a request's thread about once a
  // second while it runs, moving bytes or not.
  std::function<void()> onTurn;
  // Set before the first request; called as each upload chunk starts, and
  // what it returns is let go as soon as that chunk's request ends.
  std::function<std::shared_ptr<void>()> holdChunk;
};

// The error of a request cut because its control asked to stop. Recognise it
// with errorIs.
const Error& errStopped();

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // The body: `bodyLength` bytes produced by `read`, which fills up to `n`
  // bytes at `buf` and returns how many it wrote (0 at the end). `rewind`
  // starts the body again (redirects); it may be absent.
  int64_t bodyLength = 0;
  std::function<Expected<size_t>(char* buf, size_t n)> read;
  std::function<bool()> rewind;
  // At most this many bytes of the reply body are kept; the rest is not read.
  size_t maxReplyBody = 1 << 20;
  // Absent: no cap and nothing cuts the request but its time limit. With a
  // cap, the time spent waiting for the cap does not count towards the
  // time limit, so that a large body at a low cap is never cut for it.
  TransferControl* control = nullptr;
  // No later pass sends this request again (pairing): a failure's text asks
  // the user to try again instead.
  bool oneShot = false;
};

struct HttpReply {
  int status = 0;    // 0 when no reply arrived
  std::string body;  // at most maxReplyBody bytes
  Error err;         // set with status 0 (no reply) or with a status (body read failed)
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Safe to call from several threads at once.
  virtual HttpReply roundTrip(const HttpRequest& req) = 0;
};

// How one request reaches its server (sync/net/proxy.h decides it).
struct NetRoute {
  std::string proxy;    // the proxy's address; empty: a direct connection
  std::string noProxy;  // hosts reached directly even so (libcurl's list)
  std::string label;    // the proxy as errors name it: no password, its source
  std::string user;     // the proxy's user name and password; empty: none
  std::string password;
  std::string extraCaFile;  // authorities trusted besides the system's
  Error err;                // the route cannot be used: the request fails with it
};

// What libcurl's own words about a request on `way` may quote of the proxy's
// credentials, for redactText (base/redact.h): the user information written
// in its address and the user name and password in force. Without a proxy,
// those of the environment's proxy variables, which libcurl then reads
// itself.
std::vector<std::string> routeSecrets(const NetRoute& way);

struct CurlOptions {
  std::chrono::milliseconds timeout{120'000};  // the whole exchange
  std::string caFile;  // trusted certificates in place of the system's (tests)
};

// Chooses each request's route from its address.
using RouteFunc = std::function<NetRoute(const std::string& url)>;

// libcurl-backed client. Keeps its connections open between requests.
std::shared_ptr<HttpClient> newCurlClient(CurlOptions opts = {});
// The same with each request's route chosen by `route`; without one, the
// proxy of the environment, as libcurl reads it, and never for loopback.
std::shared_ptr<HttpClient> newCurlClient(CurlOptions opts, RouteFunc route);

// The process-wide default: 120-second limit, shared connections.
std::shared_ptr<HttpClient> defaultHttpClient();

}  // namespace kavra
