// A scripted transport: the client's requests are answered in process by a
// handler, with no server and no socket, and recorded for the test to read.
// For the client's own rules (bodies, offsets, status tables); what only a
// real connection shows (time limits, TLS, redirects) is tested against a
// real server on 127.0.0.1.
#pragma once

#include <strings.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sync/net/http.h"

namespace kavra::testing {

// One request as the transport received it.
struct Seen {
  std::string method, target, body;
  std::vector<std::pair<std::string, std::string>> headers;

  std::string header(const std::string& name) const {
    for (auto& [k, v] : headers) {
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    }
    return "";
  }
  bool has(const std::string& name) const {
    for (auto& [k, v] : headers) {
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
    }
    return false;
  }
};

struct Answer {
  Answer(int s = 200, std::string b = "", std::vector<std::pair<std::string, std::string>> h = {})
      : status(s), body(std::move(b)), headers(std::move(h)) {}
  int status;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class ScriptedHttp {
 public:
  using Handler = std::function<Answer(const Seen&)>;

  explicit ScriptedHttp(Handler h = {}) : impl_(std::make_shared<Impl>(std::move(h))) {}

  // The address the client is given; nothing ever connects to it.
  std::string url() const { return kBase; }
  std::shared_ptr<HttpClient> client() const { return impl_; }
  std::vector<Seen> seen() const {
    std::scoped_lock l(impl_->mu);
    return impl_->seen;
  }

 private:
  static constexpr const char* kBase = "http://127.0.0.1:9";

  struct Impl : HttpClient {
    explicit Impl(Handler h) : handler(std::move(h)) {}

    HttpReply roundTrip(const HttpRequest& req) override {
      Seen s{req.method, req.url, {}, req.headers};
      const std::string base = kBase;
      if (s.target.compare(0, base.size(), base) == 0) s.target.erase(0, base.size());
      if (req.read) {
        char buf[65536];
        for (;;) {
          auto n = req.read(buf, sizeof buf);
          if (n.err) return HttpReply{0, "", n.err};
          if (n.value == 0) break;
          s.body.append(buf, n.value);
        }
      }
      if (req.bodyLength > 0 || req.read) {
        s.headers.emplace_back("Content-Length", std::to_string(req.bodyLength));
      }
      {
        std::scoped_lock l(mu);
        seen.push_back(s);
      }
      Answer a = handler ? handler(s) : Answer{200, "{}"};
      HttpReply reply;
      reply.status = a.status;
      reply.body = a.body.substr(0, req.maxReplyBody);
      return reply;
    }

    Handler handler;
    mutable std::mutex mu;
    std::vector<Seen> seen;
  };

  std::shared_ptr<Impl> impl_;
};

}  // namespace kavra::testing
