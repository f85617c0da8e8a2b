// The HTTP transport seam: one request in, one reply out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"

namespace kavra {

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
  // At most this many body bytes per second are sent; 0 for no cap.
  int64_t maxSendBytesPerSecond = 0;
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

struct CurlOptions {
  std::chrono::milliseconds timeout{120'000};  // the whole exchange
  std::string caFile;  // trusted certificates in place of the system's (tests)
};

// libcurl-backed client. Keeps its connections open between requests.
std::shared_ptr<HttpClient> newCurlClient(CurlOptions opts = {});

// The process-wide default: 120-second limit, shared connections.
std::shared_ptr<HttpClient> defaultHttpClient();

}  // namespace kavra
