// A scriptable Kavra desktop API on 127.0.0.1.
#include "testing/fake_kavra.h"

#include <simdjson.h>

#include <stdexcept>

#include "base/jsonio.h"

namespace kavra::testing {

FakeKavra::FakeKavra() {
  auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_.Post(".*", h);
  server_.Put(".*", h);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeKavra::~FakeKavra() {
  server_.stop();
  thread_.join();
}

std::string FakeKavra::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<FakeKavra::Request> FakeKavra::requests() const {
  std::scoped_lock l(mu_);
  return requests_;
}

std::vector<FakeKavra::Request> FakeKavra::requestsTo(const std::string& path) const {
  std::vector<Request> out;
  for (auto& r : requests()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

std::map<std::string, std::string> FakeKavra::files() const {
  std::scoped_lock l(mu_);
  return done_;
}

bool FakeKavra::revoked() const { return revokeAfter_ >= 0 && uploadsDone_ >= revokeAfter_; }

void FakeKavra::handle(const httplib::Request& req, httplib::Response& res) {
  std::chrono::milliseconds delay;
  {
    std::scoped_lock l(mu_);
    delay = req.path == "/api/desktop/files" ? delay_ : std::chrono::milliseconds(0);
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  std::scoped_lock l(mu_);
  std::string query;
  for (auto& [k, v] : req.params) query += k + "=" + v + ";";
  std::multimap<std::string, std::string> headers(req.headers.begin(), req.headers.end());
  requests_.push_back(
      {req.method, req.path, query, req.body, req.get_header_value("Authorization"), headers});
  auto reply = [&](int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
  };

  if (req.path == "/api/desktop/pair") {
    JsonWriter w;
    w.beginObject().key("token").string(token_).key("source_id").string("s1");
    w.key("company").string(company_).endObject();
    return reply(200, w.str());
  }
  if (revoked()) return reply(401, "{\"message\":\"token geçersiz\"}");
  if (req.get_header_value("Authorization") != "Bearer " + token_) return reply(401, "{}");

  if (req.path == "/api/desktop/manifest") {
    simdjson::dom::parser p;
    simdjson::dom::element doc = p.parse(req.body);
    std::vector<std::string> paths;
    for (auto f : doc["files"].get_array()) {
      std::string path{std::string_view(f["path"])};
      paths.push_back(path);
      sizes_[path] = int64_t(f["size"]);
    }
    std::vector<std::string> want;
    if (wanted_) {
      want = wanted_(paths);
    } else {
      for (auto& p2 : paths) {
        if (!done_.count(p2) || static_cast<long long>(done_[p2].size()) != sizes_[p2])
          want.push_back(p2);
      }
    }
    JsonWriter w;
    w.beginObject().key("wanted").beginArray();
    for (auto& p2 : want) w.string(p2);
    w.endArray().key("chunk_bytes").integer(chunkBytes_).key("status").string("ok");
    w.key("note").string(note_).endObject();
    return reply(200, w.str());
  }
  if (req.path == "/api/desktop/files") {
    std::string path = req.get_param_value("path");
    long long offset = std::stoll(req.get_param_value("offset"));
    std::string& buf = partial_[path];
    if (conflict_ >= 0) {
      buf.resize(std::min<size_t>(buf.size(), conflict_));
      std::string body = "{\"received\":" + std::to_string(conflict_) + "}";
      conflict_ = -1;
      return reply(409, body);
    }
    if (offset != static_cast<long long>(buf.size())) {
      return reply(409, "{\"received\":" + std::to_string(buf.size()) + "}");
    }
    buf += req.body;
    bool complete = static_cast<long long>(buf.size()) >= sizes_[path];
    if (complete) {
      done_[path] = buf;
      partial_.erase(path);
      ++uploadsDone_;
    }
    return reply(200,
                 "{\"received\":" + std::to_string(complete ? done_[path].size() : buf.size()) +
                     ",\"complete\":" + (complete ? "true" : "false") + "}");
  }
  if (req.path == "/api/desktop/sync") return reply(200, "{}");
  reply(404, "{\"message\":\"yok\"}");
}

}  // namespace kavra::testing
