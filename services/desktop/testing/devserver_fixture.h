// The development server run in-process on 127.0.0.1 with a temporary data
// folder, for tests that need a real Kavra desktop API.
//
//   kavra::testing::DevServerFixture srv;
//   std::string code = srv.issueCode();
//   ... agent.Connect(dir, srv.url(), code) ...
//   EXPECT_EQ(srv.stored(folderID, "a.txt"), "hello");
//   EXPECT_EQ(srv.requestsTo("PUT", "/api/desktop/files").size(), 1u);
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/tempdir.h"
#include "tools/devserver.h"

namespace kavra::testing {

class DevServerFixture {
 public:
  struct Options {
    int64_t chunkBytes = 4'194'304;
    std::string note = "geliştirme sunucusu";
  };

  DevServerFixture() : DevServerFixture(Options{}) {}
  explicit DevServerFixture(Options o) : server_(optionsFor(o, data_.path())) {
    Error err = server_.start();
    if (err) ADD_FAILURE() << "development server did not start: " << err.text();
  }

  DevServer& server() { return server_; }
  // "http://127.0.0.1:PORT", usable as a Client's Server.
  std::string url() const { return server_.url(); }
  // A fresh connection code such as "K7QM-2XDP", valid for one pairing.
  std::string issueCode() { return server_.issueCode(); }
  // Revokes one token, or every token of a folder; returns how many.
  int revoke(const std::string& token) { return server_.revokeToken(token); }
  int revokeFolder(const std::string& folderID) { return server_.revokeFolder(folderID); }

  // The files the server holds completely for a folder, by path.
  std::vector<DevFile> files(const std::string& folderID) const { return server_.files(folderID); }
  // The stored bytes of a received file ("" when it is not there).
  std::string stored(const std::string& folderID, const std::string& path) const {
    return readFile(server_.storedPath(folderID, path));
  }

  // Every request so far, oldest first; or only those with a method and path.
  std::vector<DevRequest> requests() const { return server_.requests(); }
  std::vector<DevRequest> requestsTo(const std::string& method, const std::string& path) const {
    std::vector<DevRequest> out;
    for (auto& r : server_.requests()) {
      if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
  }
  void clearRequests() { server_.clearRequests(); }

  // Answers /api/ requests with the hook's reply when it gives one.
  void setHook(DevServer::Hook hook) { server_.setHook(std::move(hook)); }

 private:
  static DevServerOptions optionsFor(const Options& o, const std::string& dir) {
    DevServerOptions opts;
    opts.dataDir = dir;
    opts.chunkBytes = o.chunkBytes;
    opts.note = o.note;
    return opts;
  }

  TempDir data_;  // declared first: removed after the server has stopped
  DevServer server_;
};

}  // namespace kavra::testing
