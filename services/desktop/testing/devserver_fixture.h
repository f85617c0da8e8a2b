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

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/tempdir.h"
#include "tools/devserver.h"

namespace kavra::testing {

class DevServerFixture {
 public:
  struct Options {
    int64_t chunkBytes = 4'194'304;
    std::string note = "geliştirme sunucusu";
    std::string company = "Demo A.Ş.";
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
  // The token last handed out for a folder ("" when none was).
  std::string token(const std::string& folderID) const {
    auto all = server_.tokens(folderID);
    return all.empty() ? "" : all.back();
  }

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
  // Hooks of their own (each replaces the hook): every upload waits before
  // it is handled; every token of the folder is revoked once the server
  // holds `files` of its files.
  void delayUploads(std::chrono::milliseconds wait) {
    setHook([wait](const DevRequest& r) -> std::optional<DevReply> {
      if (r.path == "/api/desktop/files") std::this_thread::sleep_for(wait);
      return std::nullopt;
    });
  }
  void revokeOnceHeld(const std::string& folderID, size_t files) {
    setHook([this, folderID, files](const DevRequest&) -> std::optional<DevReply> {
      if (server_.files(folderID).size() >= files) server_.revokeFolder(folderID);
      return std::nullopt;
    });
  }

  // What later replies announce; the paths manifests want (see DevServer).
  void setChunkBytes(int64_t n) { server_.setChunkBytes(n); }
  void setNote(const std::string& note) { server_.setNote(note); }
  void setCompany(const std::string& company) { server_.setCompany(company); }
  void setWanted(DevServer::Wanted wanted) { server_.setWanted(std::move(wanted)); }

 private:
  static DevServerOptions optionsFor(const Options& o, const std::string& dir) {
    DevServerOptions opts;
    opts.dataDir = dir;
    opts.chunkBytes = o.chunkBytes;
    opts.note = o.note;
    opts.company = o.company;
    return opts;
  }

  TempDir data_;  // declared first: removed after the server has stopped
  DevServer server_;
};

}  // namespace kavra::testing
