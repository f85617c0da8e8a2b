// The development server: the desktop API's records kept in memory, received
// files on disk, every request logged for tests.
#include "tools/devserver.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <strings.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/jsonio.h"
#include "base/jsonread.h"
#include "base/timeutil.h"

namespace kavra {

namespace fs = std::filesystem;
namespace dom = simdjson::dom;

namespace {

std::string hexOf(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    // High half first: 0x4f becomes "4f", so n bytes give 2n lowercase digits.
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string randomHex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  RAND_bytes(buf.data(), static_cast<int>(bytes));
  return hexOf(buf.data(), bytes);
}

std::string fileMD5Of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  // The last, short read fails the stream but still reports its bytes through gcount, so the loop
  // tests both.
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) EVP_DigestUpdate(ctx, buf, in.gcount());
  unsigned char sum[16];
  EVP_DigestFinal_ex(ctx, sum, nullptr);
  EVP_MD_CTX_free(ctx);
  return hexOf(sum, sizeof sum);
}

// A relative path that stays inside its folder: "/"-joined, no empty, "."
// or ".." element, no backslash or NUL.
bool safeRelPath(const std::string& p) {
  if (p.empty() || p.size() > 4096 || p.find('\\') != std::string::npos ||
      p.find('\0') != std::string::npos) {
    return false;
  }
  // Checks one element at a time: "a/b" passes, while "/a", "a//b" and "a/" fail on an empty
  // element and "a/../b" fails on "..".
  size_t start = 0;
  while (true) {
    size_t end = p.find('/', start);
    std::string elem = p.substr(start, end == std::string::npos ? end : end - start);
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// Folder IDs name a directory, so only letters, digits and "-".
bool safeFolderID(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

// Makes typed codes comparable with stored ones: "abcd-1234" and "ABCD 1234" both become
// "ABCD1234".
std::string canonicalCode(const std::string& code) {
  std::string out;
  for (char c : code) {
    if (c == '-' || c == ' ') continue;
    out += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

DevReply jsonReply(int status, std::string body) { return DevReply{status, std::move(body)}; }

DevReply message(int status, const std::string& text) {
  JsonWriter w;
  w.beginObject().key("message").string(text).endObject();
  return jsonReply(status, w.take());
}

}  // namespace

// Gives 32 lowercase hex digits, the same form as fileMD5Of, so the two can be compared as text.
std::string devMD5(const std::string& data) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), sum, &n, EVP_md5(), nullptr);
  return hexOf(sum, n);
}

// The first match wins when a key is repeated. A missing key and an empty value both give "";
// header behaves the same way, and hasHeader tells the two cases apart.
std::string DevRequest::param(const std::string& key) const {
  for (const auto& [k, v] : query) {
    if (k == key) return v;
  }
  return "";
}

std::string DevRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return "";
}

bool DevRequest::hasHeader(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

struct DevServer::State {
  struct Link {
    std::string folderID;
    bool revoked = false;
  };
  // One paired folder. A path in `partial` holds the size reached so far, which is also the one
  // offset the next chunk may have; a path in `held` carries the manifest entry it was received
  // under.
  struct Folder {
    std::map<std::string, DevFile> manifest;  // the last manifest, by path
    std::map<std::string, DevFile> held;      // completely received files
    std::map<std::string, int64_t> partial;   // bytes of unfinished uploads
    std::string lastSyncedAt;
  };
  std::set<std::string> codes;  // canonical form, unused
  std::map<std::string, Link> tokens;
  // Kept beside the token map because that map is ordered by token text and cannot tell which was
  // issued first.
  std::vector<std::pair<std::string, std::string>> issued;  // folder ID and token, oldest first
  std::map<std::string, Folder> folders;
};

// Holds the HTTP server and all the records behind one mutex. Requests enter at dispatch, which
// picks a handler; the handlers take the lock themselves, so dispatch must not hold it when it
// calls them. The mutex is not recursive.
struct DevServer::Impl {
  httplib::Server svr;
  DevServerOptions opts;
  mutable std::mutex mu;  // guards everything below
  State state;
  std::vector<DevRequest> log;
  Hook hook;
  Wanted wanted;

  DevReply dispatch(const DevRequest& r);
  // The folder of the request's bearer token, or nullptr for a missing,
  // unknown or revoked token. REQUIRES: mu held.
  const std::string* authorize(const DevRequest& r);
  DevReply pair(const DevRequest& r);
  DevReply manifest(const DevRequest& r);
  DevReply upload(const DevRequest& r);
  DevReply sync(const DevRequest& r);
  DevReply adminFiles(const DevRequest& r);
  // An unfinished upload whose file is gone from the manifest or changed
  // there starts again from 0. REQUIRES: mu held.
  void dropStalePartials(const std::string& folderID, State::Folder& folder,
                         const std::map<std::string, DevFile>& listed);
  int revoke(const std::string& token, const std::string& folderID);
  std::string issueCode();
  // Hashing the path gives one flat file name however deep the path is. A folder ID cannot contain
  // ".", so ".partial" cannot clash with a folder's own directory.
  std::string partialPath(const std::string& folderID, const std::string& path) const {
    return opts.dataDir + "/.partial/" + folderID + "/" + devMD5(path);
  }
};

namespace {

// The query as sent, decoded, in its order.
std::vector<std::pair<std::string, std::string>> parseQuery(const std::string& target) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t q = target.find('?');
  if (q == std::string::npos) return out;
  std::string rest = target.substr(q + 1);
  size_t start = 0;
  // "<=" lets the loop finish on an empty rest: the piece is empty and skipped, then start passes
  // the end.
  while (start <= rest.size()) {
    size_t end = rest.find('&', start);
    if (end == std::string::npos) end = rest.size();
    std::string pair = rest.substr(start, end - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      std::string k = pair.substr(0, eq);
      std::string v = eq == std::string::npos ? "" : pair.substr(eq + 1);
      // Decoded after the split, so an encoded "&" or "=" stays inside its value: "path=a%26b"
      // gives "a&b". The flag turns "+" into a space. A piece without "=" becomes a key with an
      // empty value.
      out.emplace_back(httplib::detail::decode_url(k, true), httplib::detail::decode_url(v, true));
    }
    start = end + 1;
  }
  return out;
}

DevRequest recordOf(const httplib::Request& req) {
  DevRequest r;
  r.method = req.method;
  r.path = req.path;
  r.query = parseQuery(req.target);
  for (const auto& [k, v] : req.headers) {
    // httplib adds these itself; they were not sent.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
      continue;
    r.headers.emplace_back(k, v);
  }
  r.bodySize = req.body.size();
  r.body = req.body;  // whole for the handlers; cut before it is logged
  return r;
}

}  // namespace

const std::string* DevServer::Impl::authorize(const DevRequest& r) {
  std::string auth = r.header("Authorization");
  // The scheme must be spelled exactly like this; substr(7) below skips its seven characters.
  if (auth.rfind("Bearer ", 0) != 0) return nullptr;
  auto it = state.tokens.find(auth.substr(7));
  if (it == state.tokens.end() || it->second.revoked) return nullptr;
  // Points into the token map. Entries are marked revoked rather than erased, and std::map does
  // not move its nodes, so the pointer stays good while the lock is held.
  return &it->second.folderID;
}

// Exchanges a code for a new token bound to the folder ID the client sent. The ID is checked
// before the code is touched, so a bad ID does not use the code up.
DevReply DevServer::Impl::pair(const DevRequest& r) {
  dom::parser parser;
  auto doc = parseJson(parser, r.body);
  if (doc.err || !doc.value.is_object()) return message(400, "istek okunamadı");
  std::string code, folderID;
  dom::element v;
  if (!doc.value["code"].get(v)) (void)readString(v, "code", code);
  if (!doc.value["folder_id"].get(v)) (void)readString(v, "folder_id", folderID);
  if (!safeFolderID(folderID)) return message(400, "klasör kimliği geçersiz");
  std::scoped_lock lock(mu);
  // erase tests and consumes the code in one step under the lock, so of two requests with the same
  // code one gets the 401.
  if (state.codes.erase(canonicalCode(code)) == 0) return message(401, "bağlantı kodu geçersiz");
  std::string token = randomHex(16);
  state.tokens[token] = State::Link{folderID, false};
  state.issued.emplace_back(folderID, token);
  // Creates the folder's record if there is none. Pairing a known folder again keeps its files,
  // and its earlier tokens go on working.
  state.folders[folderID];
  JsonWriter w;
  w.beginObject().key("token").string(token).key("source_id").string("src-" + randomHex(4));
  w.key("company").string(opts.company).endObject();
  return jsonReply(200, w.take());
}

// Stores the client's list of files and answers with the paths it should send. The body is parsed
// before the lock and the token check, so an unreadable body gets 400 whatever the token.
DevReply DevServer::Impl::manifest(const DevRequest& r) {
  dom::parser parser;
  auto doc = parseJson(parser, r.body);
  dom::array files;
  if (doc.err || doc.value["files"].get(files)) return message(400, "manifest okunamadı");
  std::map<std::string, DevFile> listed;
  // Keeps the client's order, which the map loses, for the reply and for the `wanted` callback.
  std::vector<std::string> order;
  for (dom::element e : files) {
    DevFile f;
    dom::element v;
    if (!e["path"].get(v)) (void)readString(v, "path", f.path);
    if (!e["size"].get(v)) (void)readInt(v, "size", f.size);
    if (!e["md5"].get(v)) (void)readString(v, "md5", f.md5);
    // An unacceptable path is left out without an error, and of a repeated path the first entry
    // counts.
    if (!safeRelPath(f.path) || listed.count(f.path)) continue;
    order.push_back(f.path);
    listed[f.path] = f;
  }
  std::scoped_lock lock(mu);
  const std::string* folderID = authorize(r);
  if (!folderID) return message(401, "bağlantı geçersiz");
  State::Folder* folder = &state.folders[*folderID];
  // Must run before the manifest is replaced, because it compares the old list with the new one.
  dropStalePartials(*folderID, *folder, listed);
  folder->manifest = listed;
  JsonWriter w;
  w.beginObject().key("wanted").beginArray();
  // A callback set by a test decides the list in place of the comparison below. It runs with the
  // lock held, so it must not call a DevServer method that locks.
  if (wanted) {
    for (const auto& p : wanted(order)) w.string(p);
  } else {
    for (const auto& p : order) {
      // Asks for a file that is not held yet, or whose size or MD5 differs from the copy held.
      auto held = folder->held.find(p);
      if (held == folder->held.end() || held->second.size != listed[p].size ||
          held->second.md5 != listed[p].md5) {
        w.string(p);
      }
    }
  }
  w.endArray().key("chunk_bytes").integer(opts.chunkBytes).key("status").string("ok");
  w.key("note").string(opts.note).key("last_synced_at").string(folder->lastSyncedAt).endObject();
  return jsonReply(200, w.take());
}

void DevServer::Impl::dropStalePartials(const std::string& folderID, State::Folder& folder,
                                        const std::map<std::string, DevFile>& listed) {
  for (auto it = folder.partial.begin(); it != folder.partial.end();) {
    auto now = listed.find(it->first);
    auto before = folder.manifest.find(it->first);
    // An upload goes on only if the path is in both manifests with the same size and MD5;
    // otherwise its bytes would belong to other content.
    if (now != listed.end() && before != folder.manifest.end() &&
        now->second.size == before->second.size && now->second.md5 == before->second.md5) {
      ++it;
      continue;
    }
    std::error_code ec;
    fs::remove(partialPath(folderID, it->first), ec);
    // erase returns the next entry, so the loop head has no increment of its own.
    it = folder.partial.erase(it);
  }
}

// Appends one chunk to a partial file and, when the listed size is reached, checks the MD5 and
// moves the file into place. For a file of 10 bytes sent in chunks of 4, the offsets are 0, 4 and
// 8 and the replies say 4, 8 and 10 received, the last one complete.
DevReply DevServer::Impl::upload(const DevRequest& r) {
  std::string path = r.param("path");
  std::string offsetText = r.param("offset");
  if (!safeRelPath(path)) return message(400, "dosya yolu geçersiz");
  char* end = nullptr;
  long long offset = std::strtoll(offsetText.c_str(), &end, 10);
  // `end` must stand on the terminator, so "12x" is refused, and so is a negative number.
  if (offsetText.empty() || *end != '\0' || offset < 0) return message(400, "offset geçersiz");

  // Held through the write and the hash, so two requests for the same path cannot both pass the
  // offset test and append.
  std::scoped_lock lock(mu);
  const std::string* folderID = authorize(r);
  if (!folderID) return message(401, "bağlantı geçersiz");
  State::Folder* folder = &state.folders[*folderID];
  // A manifest naming the path must come before its upload; the listed size and MD5 are what the
  // bytes are checked against.
  auto listed = folder->manifest.find(path);
  if (listed == folder->manifest.end()) return message(404, "dosya manifestte yok");
  // A path not seen before gets an entry of 0, so its first chunk must have offset 0. This is a
  // reference: adding to it below updates the record.
  int64_t& held = folder->partial[path];
  // A repeated or skipped chunk changes nothing; the reply gives the offset to go on from. With 8
  // bytes held, offset 4 gets 409 and received 8.
  if (offset != held) {
    return jsonReply(409, "{\"received\":" + std::to_string(held) + "}");
  }
  std::string part = partialPath(*folderID, path);
  std::error_code ec;
  fs::create_directories(fs::path(part).parent_path(), ec);
  {
    // Offset 0 truncates whatever an earlier attempt left behind; later chunks append.
    std::ofstream out(part, std::ios::binary | (held == 0 ? std::ios::trunc : std::ios::app));
    out.write(r.body.data(), static_cast<std::streamsize>(r.body.size()));
    if (!out) return message(500, "dosya yazılamadı");
  }
  held += static_cast<int64_t>(r.body.size());
  const DevFile& want = listed->second;
  bool complete = false;
  // More bytes than listed: the partial file and its record go, so the next attempt begins at 0.
  if (held > want.size) {
    fs::remove(part, ec);
    folder->partial.erase(path);
    return message(400, "dosya manifestteki boyuttan büyük");
  }
  // Copied now, because the erase below destroys the entry `held` refers to.
  int64_t received = held;
  // An empty file also ends here: one empty chunk at offset 0 makes 0 == 0.
  if (held == want.size) {
    folder->partial.erase(path);
    // Compared as text, so the manifest's MD5 must be in lowercase hex.
    if (fileMD5Of(part) == want.md5) {
      std::string dest = opts.dataDir + "/" + *folderID + "/" + path;
      fs::create_directories(fs::path(dest).parent_path(), ec);
      // Both paths lie under dataDir. The file appears under its own name only after its size and
      // MD5 have matched, replacing an earlier version.
      fs::rename(part, dest, ec);
      if (ec) return message(500, "dosya yerine konamadı");
      folder->held[path] = want;
      complete = true;
    } else {
      fs::remove(part, ec);
      received = 0;  // the content changed while it was sent: start again
    }
  }
  JsonWriter w;
  w.beginObject().key("received").integer(received).key("complete").boolean(complete).endObject();
  return jsonReply(200, w.take());
}

DevReply DevServer::Impl::sync(const DevRequest& r) {
  std::scoped_lock lock(mu);
  const std::string* folderID = authorize(r);
  if (!folderID) return message(401, "bağlantı geçersiz");
  state.folders[*folderID].lastSyncedAt = formatRFC3339(wallNow());
  return jsonReply(200, "{\"status\":\"ok\"}");
}

// Lists the completely received files, in path order; unfinished uploads are not shown. An unknown
// folder gives an empty list rather than an error, and no token is asked for.
DevReply DevServer::Impl::adminFiles(const DevRequest& r) {
  std::scoped_lock lock(mu);
  JsonWriter w;
  w.beginObject().key("files").beginArray();
  auto it = state.folders.find(r.param("folder_id"));
  if (it != state.folders.end()) {
    for (const auto& [p, f] : it->second.held) {
      w.beginObject().key("path").string(p).key("size").integer(f.size);
      w.key("md5").string(f.md5).endObject();
    }
  }
  w.endArray().endObject();
  return jsonReply(200, w.take());
}

int DevServer::Impl::revoke(const std::string& token, const std::string& folderID) {
  int n = 0;
  std::scoped_lock lock(mu);
  for (auto& [t, link] : state.tokens) {
    // An empty argument matches nothing, so callers pass one and leave the other empty. A folder
    // ID can match several tokens.
    bool match = (!token.empty() && t == token) || (!folderID.empty() && link.folderID == folderID);
    // Tokens revoked earlier are not counted again, so a second call with the same argument
    // returns 0.
    if (match && !link.revoked) {
      link.revoked = true;
      ++n;
    }
  }
  return n;
}

std::string DevServer::Impl::issueCode() {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char raw[8];
  RAND_bytes(raw, sizeof raw);
  std::string code;
  for (unsigned char b : raw) code += alphabet[b % 36];
  std::scoped_lock lock(mu);
  state.codes.insert(code);
  // Shown with a dash in the middle for reading but stored without it; canonicalCode removes it
  // again when the code comes back.
  return code.substr(0, 4) + "-" + code.substr(4);
}

// Routes by method and exact path; anything else gets 404. A hook sees "/api/" requests first and
// may answer in the handler's place, while the "/dev/" calls do not pass through it.
DevReply DevServer::Impl::dispatch(const DevRequest& r) {
  const std::string& m = r.method;
  if (r.path.rfind("/api/", 0) == 0) {
    Hook h;
    {
      // The hook is copied under the lock and called outside it, so it may use the server's own
      // methods, and replacing it meanwhile does not disturb this call.
      std::scoped_lock lock(mu);
      h = hook;
    }
    if (h) {
      // An empty result means the hook declined, and the request goes on to its normal handler.
      if (auto reply = h(r)) return *reply;
    }
  }
  if (m == "POST" && r.path == "/api/desktop/pair") return pair(r);
  if (m == "POST" && r.path == "/api/desktop/manifest") return manifest(r);
  if (m == "PUT" && r.path == "/api/desktop/files") return upload(r);
  if (m == "POST" && r.path == "/api/desktop/sync") return sync(r);
  if (m == "POST" && r.path == "/dev/codes") {
    return jsonReply(200, "{\"code\":\"" + issueCode() + "\"}");
  }
  if (m == "POST" && r.path == "/dev/revoke") {
    int n = revoke(r.param("token"), r.param("folder_id"));
    return jsonReply(200, "{\"revoked\":" + std::to_string(n) + "}");
  }
  if (m == "GET" && r.path == "/dev/files") return adminFiles(r);
  return message(404, "bulunamadı");
}

// Sets up the routes without opening a port. The setters change the options copy in impl_, which
// the handlers read under the lock; opts_ keeps the values given here.
DevServer::DevServer(DevServerOptions opts)
    : opts_(std::move(opts)), impl_(std::make_unique<Impl>()) {
  impl_->opts = opts_;
  // A client that keeps its connection open may send every chunk over it.
  impl_->svr.set_keep_alive_max_count(1'000'000);
  // Replies go out at once instead of waiting for the peer's delayed ACK.
  impl_->svr.set_tcp_nodelay(true);
  // Routes, not a pre-routing handler: only routes see the request body.
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    DevRequest r = recordOf(req);
    DevReply reply = impl_->dispatch(r);
    r.status = reply.status;
    // Cut after dispatch, because the handlers need the whole body. bodySize still tells the
    // length received.
    if (r.body.size() > kMaxLoggedBody) {
      r.body.resize(kMaxLoggedBody);
      r.body.shrink_to_fit();
    }
    {
      // httplib answers on several threads. The entry is added after the handler has run, so the
      // log follows the order in which requests were finished, not the order of arrival.
      std::scoped_lock lock(impl_->mu);
      impl_->log.push_back(std::move(r));
    }
    // Called outside the lock, possibly from several threads at once. It reads from req because r
    // has been moved into the log.
    if (opts_.onRequest) opts_.onRequest(req.method, req.path, reply.status);
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
  };
  impl_->svr.Get(".*", handle).Post(".*", handle).Put(".*", handle).Delete(".*", handle);
  // The admin calls read no body, so they are answered before the body is:
  // `curl -X POST URL/dev/codes` sends no Content-Length at all.
  impl_->svr.set_pre_routing_handler([handle](const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/dev/", 0) != 0) return httplib::Server::HandlerResponse::Unhandled;
    handle(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
}

DevServer::~DevServer() { stop(); }

// Binds before starting the thread, so a port that is taken is reported to the caller. Port 0 lets
// the system choose one, and url() then shows the chosen number.
Error DevServer::start() {
  if (opts_.port == 0) {
    port_ = impl_->svr.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return newError("cannot listen on 127.0.0.1");
  } else if (impl_->svr.bind_to_port("127.0.0.1", opts_.port)) {
    port_ = opts_.port;
  } else {
    return errorf("cannot listen on 127.0.0.1:%d", opts_.port);
  }
  // listen_after_bind blocks for as long as the server runs, so it gets a thread of its own, which
  // stop() joins.
  thread_ = std::thread([this] { impl_->svr.listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so wait for it here.
  while (!impl_->svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

void DevServer::stop() {
  // Makes a second call, or one without a successful start, do nothing; the destructor relies on
  // this after an explicit stop.
  if (!thread_.joinable()) return;
  impl_->svr.stop();
  thread_.join();
}

std::string DevServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string DevServer::issueCode() { return impl_->issueCode(); }

int DevServer::revokeToken(const std::string& token) { return impl_->revoke(token, ""); }

int DevServer::revokeFolder(const std::string& folderID) { return impl_->revoke("", folderID); }

std::vector<DevFile> DevServer::files(const std::string& folderID) const {
  std::scoped_lock lock(impl_->mu);
  std::vector<DevFile> out;
  auto it = impl_->state.folders.find(folderID);
  if (it == impl_->state.folders.end()) return out;
  for (const auto& [p, f] : it->second.held) out.push_back(f);
  return out;
}

// Builds the same path that upload moves a finished file to. It does not look whether the file is
// there.
std::string DevServer::storedPath(const std::string& folderID, const std::string& path) const {
  return opts_.dataDir + "/" + folderID + "/" + path;
}

// Oldest first, with revoked tokens included.
std::vector<std::string> DevServer::tokens(const std::string& folderID) const {
  std::scoped_lock lock(impl_->mu);
  std::vector<std::string> out;
  for (const auto& [id, token] : impl_->state.issued) {
    if (id == folderID) out.push_back(token);
  }
  return out;
}

// Returns a copy, so the caller can go through it while new requests are being logged.
std::vector<DevRequest> DevServer::requests() const {
  std::scoped_lock lock(impl_->mu);
  return impl_->log;
}

void DevServer::clearRequests() {
  std::scoped_lock lock(impl_->mu);
  impl_->log.clear();
}

// Takes effect from the next request; an empty hook removes the current one.
void DevServer::setHook(Hook hook) {
  std::scoped_lock lock(impl_->mu);
  impl_->hook = std::move(hook);
}

// The size is announced in manifest replies, so a client learns of a change with its next
// manifest. upload accepts chunks of other sizes.
void DevServer::setChunkBytes(int64_t chunkBytes) {
  std::scoped_lock lock(impl_->mu);
  impl_->opts.chunkBytes = chunkBytes;
}

void DevServer::setNote(const std::string& note) {
  std::scoped_lock lock(impl_->mu);
  impl_->opts.note = note;
}

void DevServer::setCompany(const std::string& company) {
  std::scoped_lock lock(impl_->mu);
  impl_->opts.company = company;
}

// An empty function brings back the comparison with the held files.
void DevServer::setWanted(Wanted wanted) {
  std::scoped_lock lock(impl_->mu);
  impl_->wanted = std::move(wanted);
}

}  // namespace kavra
