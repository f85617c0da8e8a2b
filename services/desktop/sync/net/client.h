// The server's desktop API: pairing, manifest, chunked upload and sync.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "platform/dir.h"
#include "sync/net/http.h"
#include "sync/store/entry.h"

namespace kavra {

// The shared revocation error (HTTP 401). Recognise it with errorIs.
const Error& errRevoked();

// A refused request. Its text is Message, or "Kavra %d döndü".
struct apiError {
  int Status = 0;
  std::string Message;
  std::string Error() const;
};
// Makes an error value carrying an apiError (find it with errorAs<apiError>).
kavra::Error makeApiError(int status, std::string message);

struct pairResult {
  std::string Token;
  std::string SourceID;
  std::string Company;
};

struct manifestResult {
  std::vector<std::string> Wanted;
  int64_t ChunkBytes = 0;
  std::string Status;
  std::string Note;
  std::string LastSyncedAt;
};

struct uploadResult {
  int64_t Received = 0;
  bool Complete = false;
};

inline constexpr int64_t kDefaultChunkBytes = 4'194'304;
inline constexpr int kMaxUploadRequests = 10'000;
inline constexpr size_t kMaxReplyBytes = 1 << 20;

// Checks and normalises a server address: https always, http only where
// plainHttpAllowed (sync/net/address.h): "localhost" and "127.0.0.1".
Expected<std::string> normalizeServer(const std::string& raw);

using Query = std::map<std::string, std::vector<std::string>>;
// Form encoding: keys in byte order, "%2F", "+" for a space, upper-case hex.
std::string encodeQuery(const Query& q);

// Writes one entry as its manifest JSON object.
class JsonWriter;
void writeEntry(JsonWriter& w, const Entry& e);

// One server and token. Never changed after it is made; calls block the
// calling thread and need no lock (the HTTP client is thread-safe).
class Client {
 public:
  std::string Server;                // as normalizeServer returns it
  std::string Token;                 // empty: no Authorization header (pairing)
  std::shared_ptr<HttpClient> HTTP;  // absent: defaultHttpClient()
  // Absent: uploads have no cap and only their time limit cuts them. The
  // cap (bytes a second) is read as the body goes, and a stop cuts the
  // upload under way with errStopped().
  TransferControl* Control = nullptr;
  // Asked before every request that carries the token, with Server: an
  // error refuses the request, and nothing is sent. Absent: every server.
  std::function<kavra::Error(const std::string& server)> ServerCheck = {};

  // The reply records; the status is not passed on. A 401 anywhere is
  // errRevoked(); other refusals carry an apiError.
  Expected<pairResult> Pair(const std::string& code, const std::string& folderID,
                            const std::string& folderName, const std::string& device) const;
  // ChunkBytes below 1 (absent included) comes back as kDefaultChunkBytes.
  Expected<manifestResult> Manifest(const std::vector<Entry>& entries) const;
  // Sends root/entry.Path chunk by chunk, each from the offset the server
  // last reported. Opens nothing through a symbolic link; an open failure
  // is returned unchanged with nothing sent. At most kMaxUploadRequests.
  // `onSent`, when given, is told the bytes of each piece read for sending.
  // `hold`: the root opened only as the directory pinned (else an error of
  // code kRootReplaced), and a file the reader could not read refused.
  kavra::Error Upload(const std::string& root, int64_t chunkBytes, const Entry& entry,
                      const std::function<void(int64_t)>& onSent = {},
                      const kavra::RootHold& hold = {}) const;
  kavra::Error Sync() const;

 private:
  friend struct ClientTestAccess;  // tests reach the request layer directly

  // A reply decoder fills the caller's record from a JSON body.
  using Decoder = std::function<kavra::Error(std::string_view body)>;
  // `status` is 0 when no reply arrived (then `err` says why).
  struct Status {
    int status = 0;
    kavra::Error err;
  };
  // request() with `json` as an application/json body.
  // `oneShot`: the user, not a later pass, tries again after a failure.
  Status send(const std::string& method, const std::string& path, const std::string& json,
              const Decoder& out, bool oneShot = false) const;
  // Server + path (+ "?" and the form-encoded query when it has keys), the
  // common headers, a 1 MiB reply cap. Below 300 or 409: a non-empty body
  // goes to `out` (when given); other statuses become errors.
  Status request(const std::string& method, const std::string& path, const Query* query,
                 HttpRequest body, const std::string& contentType, const Decoder& out) const;
  std::shared_ptr<HttpClient> httpClient() const;
};

}  // namespace kavra
