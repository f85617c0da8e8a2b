// A scriptable Kavra desktop API on 127.0.0.1 for agent and App tests.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kavra::testing {

class FakeKavra {
 public:
  struct Request {
    std::string method, path, query, body, authorization;
    std::multimap<std::string, std::string> headers;
  };

  FakeKavra();
  ~FakeKavra();
  FakeKavra(const FakeKavra&) = delete;
  FakeKavra& operator=(const FakeKavra&) = delete;

  std::string url() const;

  // Knobs; set them before the requests they affect.
  void setToken(const std::string& token) {
    std::scoped_lock l(mu_);
    token_ = token;
  }
  void setCompany(const std::string& company) {
    std::scoped_lock l(mu_);
    company_ = company;
  }
  void setNote(const std::string& note) {
    std::scoped_lock l(mu_);
    note_ = note;
  }
  void setChunkBytes(long long n) {
    std::scoped_lock l(mu_);
    chunkBytes_ = n;
  }
  // Paths to want, given the manifest's paths; default: the ones whose bytes
  // it does not hold yet.
  void setWanted(std::function<std::vector<std::string>(const std::vector<std::string>&)> fn) {
    std::scoped_lock l(mu_);
    wanted_ = std::move(fn);
  }
  // Answers 401 to every request once `n` uploads have completed (-1: never).
  void revokeAfterUploads(int n) {
    std::scoped_lock l(mu_);
    revokeAfter_ = n;
  }
  void revokeNow() {
    std::scoped_lock l(mu_);
    revokeAfter_ = 0;
    uploadsDone_ = 0;
  }

  // The next upload request is answered 409 with this "received".
  void conflictOnce(long long received) {
    std::scoped_lock l(mu_);
    conflict_ = received;
  }
  // Each upload reply waits this long (to catch a process mid-pass).
  void delayUploads(std::chrono::milliseconds d) {
    std::scoped_lock l(mu_);
    delay_ = d;
  }

  std::vector<Request> requests() const;
  std::vector<Request> requestsTo(const std::string& path) const;
  // Completed files by path.
  std::map<std::string, std::string> files() const;

 private:
  bool revoked() const;  // REQUIRES: mu_ held
  void handle(const httplib::Request& req, httplib::Response& res);

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::string token_ = "tok-1";
  std::string company_ = "Demo A.Ş.";
  std::string note_;
  long long chunkBytes_ = 0;
  std::function<std::vector<std::string>(const std::vector<std::string>&)> wanted_;
  int revokeAfter_ = -1;
  int uploadsDone_ = 0;
  long long conflict_ = -1;
  std::chrono::milliseconds delay_{0};
  std::vector<Request> requests_;
  std::map<std::string, std::string> partial_;
  std::map<std::string, long long> sizes_;
  std::map<std::string, std::string> done_;
};

}  // namespace kavra::testing
