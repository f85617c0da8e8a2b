// A small stand-in for the Kavra server's desktop API, for development and tests.
//
// It listens on 127.0.0.1 only. Besides the desktop API (pair, manifest,
// files, sync under /api/desktop/) it offers loopback admin calls:
//   POST /dev/codes                    -> {"code":"K7QM-2XDP"}
//   POST /dev/revoke?token=T | ?folder_id=F -> {"revoked":n}
//   GET  /dev/files?folder_id=F        -> {"files":[{"path","size","md5"}]}
// Received files are stored under <dataDir>/<folder_id>/<path>; unfinished
// uploads under <dataDir>/.partial/<folder_id>/. Tokens and codes live in
// memory only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/errors.h"

namespace kavra {

struct DevServerOptions {
  std::string dataDir;                       // must exist
  int port = 0;                              // 0: any free port
  int64_t chunkBytes = 4'194'304;            // announced in manifest replies
  std::string note = "geliştirme sunucusu";  // the manifest reply's "note"
  std::string company = "Demo A.Ş.";         // the pairing reply's "company"
  // Called after each request with its method, path (no query, so no
  // token of an admin call) and status; absent: nothing.
  std::function<void(const std::string& method, const std::string& path, int status)> onRequest;
};

inline constexpr size_t kMaxLoggedBody = 1 << 20;

// One request as the server saw it, for tests to assert on.
struct DevRequest {
  std::string method;
  std::string path;                                          // without the query
  std::vector<std::pair<std::string, std::string>> query;    // decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;                                          // the first kMaxLoggedBody bytes
  size_t bodySize = 0;                                       // the whole body's length
  int status = 0;                                            // the status answered

  // The first value of a query parameter or header (names case-insensitive
  // for headers), or "" when absent.
  std::string param(const std::string& key) const;
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

// A reply a test hook gives instead of the normal handling.
struct DevReply {
  int status = 200;
  std::string body;  // sent as application/json
};

// One file the server holds completely.
struct DevFile {
  std::string path;
  int64_t size = 0;
  std::string md5;
};

class DevServer {
 public:
  explicit DevServer(DevServerOptions opts);
  ~DevServer();  // stops the server
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Binds 127.0.0.1:port and starts serving on a thread of its own.
  Error start();
  // Stops serving and waits for the serving thread. Safe to call twice.
  void stop();

  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:PORT"

  // Admin operations, the same as the /dev/ calls.
  std::string issueCode();
  int revokeToken(const std::string& token);
  int revokeFolder(const std::string& folderID);
  std::vector<DevFile> files(const std::string& folderID) const;
  // Where a received file of a folder is stored.
  std::string storedPath(const std::string& folderID, const std::string& path) const;

  // The tokens handed out for a folder, oldest first (revoked ones too).
  std::vector<std::string> tokens(const std::string& folderID) const;

  // Every request answered so far, oldest first.
  std::vector<DevRequest> requests() const;
  void clearRequests();

  // What later replies announce, as the options of the same names.
  void setChunkBytes(int64_t chunkBytes);
  void setNote(const std::string& note);
  void setCompany(const std::string& company);

  // Chooses the paths a manifest reply wants, given the manifest's paths in
  // order, instead of those the server does not hold yet; absent: the
  // server's own choice. Called with the server's lock held: it must not
  // call back into the server.
  using Wanted = std::function<std::vector<std::string>(const std::vector<std::string>& listed)>;
  void setWanted(Wanted wanted);

  // A hook sees each /api/ request before the normal handling; when it
  // returns a reply, that reply is sent and nothing else happens. Called on
  // the server's threads, without the server's lock held.
  using Hook = std::function<std::optional<DevReply>(const DevRequest&)>;
  void setHook(Hook hook);

  struct State;  // the API's records; defined in devserver.cc

 private:
  struct Impl;
  DevServerOptions opts_;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
  int port_ = 0;
};

// The MD5 of a text as 32 lower-case hex digits.
std::string devMD5(const std::string& data);

}  // namespace kavra
