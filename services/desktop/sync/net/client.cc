// The server's desktop API: address checks, the one request routine and the
// four calls built on it.
#include "sync/net/client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/jsonio.h"
#include "base/jsonread.h"
#include "base/utf8.h"
#include "platform/dir.h"
#include "sync/net/address.h"

namespace kavra {

namespace dom = simdjson::dom;

const Error& errRevoked() {
  static const Error err = newError("bağlantı geçersiz ya da panelden kaldırılmış");
  return err;
}

std::string apiError::Error() const {
  if (!Message.empty()) return Message;
  return goFormat("Kavra %d döndü", {Status});
}

kavra::Error makeApiError(int status, std::string message) {
  apiError e{status, std::move(message)};
  std::string text = e.Error();
  return errorWith(std::move(text), std::move(e));
}

// --- Server addresses -------------------------------------------------------

namespace {

// Unicode white space, as a pasted address may carry it (no-break spaces).
bool isSpaceRune(char32_t r) {
  return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0xA0 || r == 0x1680 ||
         (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F ||
         r == 0x3000;
}

// White space off both ends, then every "/" at the end.
std::string trimmed(const std::string& raw) {
  std::string_view s = raw;
  size_t b = 0, e = s.size();
  while (b < e) {
    auto [r, n] = decodeRune(s.substr(b, e - b));
    if (!isSpaceRune(r)) break;
    b += n;
  }
  while (e > b) {
    size_t start = e - 1;  // back to the first byte of the last rune
    while (start > b && e - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    auto [r, n] = decodeRune(s.substr(start, e - start));
    if (n != e - start || !isSpaceRune(r)) break;
    e = start;
  }
  while (e > b && s[e - 1] == '/') --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

Expected<std::string> normalizeServer(const std::string& raw) {
  const std::string s = trimmed(raw);
  const std::optional<Address> a = parseAddress(s);
  if (!a || a->host.empty() || a->written.empty()) {
    return {{}, errorf("Kavra adresi anlaşılmadı: %q", raw)};
  }
  if (a->scheme != "https" && !(a->scheme == "http" && plainHttpAllowed(*a))) {
    return {{}, errorf("Kavra adresi https ile başlamalı: %q", raw)};
  }
  return {a->scheme + s.substr(s.find("://")), {}};
}

std::string encodeQuery(const Query& q) {
  static const char* hex = "0123456789ABCDEF";
  auto escape = [](std::string& out, const std::string& s) {
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
  };
  std::string out;
  for (const auto& [key, values] : q) {  // std::map: keys in byte order
    for (const auto& v : values) {
      if (!out.empty()) out += '&';
      escape(out, key);
      out += '=';
      escape(out, v);
    }
  }
  return out;
}

// --- Reply decoding ---------------------------------------------------------

namespace {

// Replies are read as records: keys match without regard to ASCII case,
// unknown keys are ignored and null leaves the record as it was.
template <class R>
Error decodeReply(std::string_view body, const char* type,
                  std::span<const JsonField<std::type_identity_t<R>>> fields, R& record) {
  dom::parser parser;
  auto doc = parseJson(parser, body);
  if (doc.err) return doc.err;
  return readObject(doc.value, "(top level)", type, fields, record, JsonKeys::AnyCase);
}

const JsonField<pairResult> kPairFields[] = {
    {"token", [](dom::element v, pairResult& r) { return readString(v, "token", r.Token); }},
    {"source_id",
     [](dom::element v, pairResult& r) { return readString(v, "source_id", r.SourceID); }},
    {"company", [](dom::element v, pairResult& r) { return readString(v, "company", r.Company); }},
};

const JsonField<manifestResult> kManifestFields[] = {
    {"wanted",
     [](dom::element v, manifestResult& r) { return readStrings(v, "wanted", r.Wanted); }},
    {"chunk_bytes",
     [](dom::element v, manifestResult& r) { return readInt(v, "chunk_bytes", r.ChunkBytes); }},
    {"status", [](dom::element v, manifestResult& r) { return readString(v, "status", r.Status); }},
    {"note", [](dom::element v, manifestResult& r) { return readString(v, "note", r.Note); }},
    {"last_synced_at",
     [](dom::element v, manifestResult& r) {
       return readString(v, "last_synced_at", r.LastSyncedAt);
     }},
};

const JsonField<uploadResult> kUploadFields[] = {
    {"received",
     [](dom::element v, uploadResult& r) { return readInt(v, "received", r.Received); }},
    {"complete",
     [](dom::element v, uploadResult& r) { return readBool(v, "complete", r.Complete); }},
};

const JsonField<std::string> kMessageFields[] = {
    {"message", [](dom::element v, std::string& m) { return readString(v, "message", m); }},
};

// The "message" text of an error reply, or "" when there is none.
std::string replyMessage(std::string_view body) {
  std::string msg;
  if (decodeReply(body, "object", kMessageFields, msg)) return "";
  return msg;
}

}  // namespace

// --- Requests ---------------------------------------------------------------

std::shared_ptr<HttpClient> Client::httpClient() const { return HTTP ? HTTP : defaultHttpClient(); }

Client::Status Client::request(const std::string& method, const std::string& path,
                               const Query* query, HttpRequest body, const std::string& contentType,
                               const Decoder& out) const {
  if (!Token.empty() && ServerCheck) {
    if (kavra::Error refused = ServerCheck(Server)) return {0, refused};
  }
  HttpRequest& req = body;
  req.method = method;
  req.url = Server + path;
  if (query && !query->empty()) {
    req.url += '?';
    req.url += encodeQuery(*query);
  }
  req.headers = {{"Accept", "application/json"},
                 {"Content-Type", contentType},
                 {"User-Agent", "kavra-desktop/0.1"}};
  if (!Token.empty()) req.headers.emplace_back("Authorization", "Bearer " + Token);
  req.maxReplyBody = kMaxReplyBytes;

  HttpReply reply = httpClient()->roundTrip(req);
  if (reply.status == 0) return {0, reply.err ? reply.err : newError("no reply")};
  if (reply.err) return {reply.status, reply.err};
  if (reply.status == 401) return {401, errRevoked()};
  if (reply.status < 300 || reply.status == 409) {
    if (out && !reply.body.empty()) {
      if (Error err = out(reply.body)) {
        return {reply.status, errorf("Kavra'nın cevabı okunamadı: %w", err)};
      }
    }
    return {reply.status, {}};
  }
  return {reply.status, makeApiError(reply.status, replyMessage(reply.body))};
}

Client::Status Client::send(const std::string& method, const std::string& path,
                            const std::string& json, const Decoder& out, bool oneShot) const {
  auto data = std::make_shared<std::string>(json);
  auto pos = std::make_shared<size_t>(0);
  HttpRequest body;
  body.bodyLength = static_cast<int64_t>(data->size());
  body.read = [data, pos](char* buf, size_t n) -> Expected<size_t> {
    size_t k = std::min(n, data->size() - *pos);
    std::memcpy(buf, data->data() + *pos, k);
    *pos += k;
    return {k, {}};
  };
  body.rewind = [pos] {
    *pos = 0;
    return true;
  };
  body.oneShot = oneShot;
  return request(method, path, nullptr, std::move(body), "application/json", out);
}

// --- The calls --------------------------------------------------------------

Expected<pairResult> Client::Pair(const std::string& code, const std::string& folderID,
                                  const std::string& folderName, const std::string& device) const {
  JsonWriter w;
  w.beginObject().key("code").string(code).key("device").string(device);
  w.key("folder_id").string(folderID).key("folder_name").string(folderName).endObject();
  pairResult r;
  Status st = send(
      "POST", "/api/desktop/pair", w.str(),
      [&r](std::string_view body) { return decodeReply(body, "pairResult", kPairFields, r); },
      true);
  return {r, st.err};
}

void writeEntry(JsonWriter& w, const Entry& e) {
  w.beginObject();
  w.key("path").string(e.Path);
  w.key("size").integer(e.Size);
  w.key("md5").string(e.MD5);
  w.key("modified").string(e.Modified);
  w.endObject();
}

Expected<manifestResult> Client::Manifest(const std::vector<Entry>& entries) const {
  JsonWriter w;
  w.beginObject().key("files").beginArray();
  for (const Entry& e : entries) writeEntry(w, e);
  w.endArray().endObject();
  manifestResult r;
  Status st = send("POST", "/api/desktop/manifest", w.str(), [&r](std::string_view body) {
    return decodeReply(body, "manifestResult", kManifestFields, r);
  });
  if (r.ChunkBytes < 1) r.ChunkBytes = kDefaultChunkBytes;
  return {r, st.err};
}

kavra::Error Client::Sync() const { return send("POST", "/api/desktop/sync", "{}", nullptr).err; }

// --- Upload -----------------------------------------------------------------

namespace {

// Opens root/rel for reading without following a symbolic link anywhere
// below root: each element is opened relative to its parent. A link, an
// empty, "." or ".." element fails.
Expected<int> openInside(const std::string& root, const std::string& rel, const RootHold& hold) {
  const std::string full = root + "/" + rel;
  Opened top = openRoot(root, hold.pinned);
  if (!top.fd) return {-1, osError("open", full, top.code)};
  Opened file = openBeneath(top.fd.get(), rel, false);
  if (!file.fd) return {-1, osError("open", full, file.code)};
  if (hold.reader) {
    struct stat st;
    if (::fstat(file.fd.get(), &st) != 0) return {-1, osError("fstat", full, errno)};
    if (!mayRead(hold.reader, st)) return {-1, osError("open", full, EACCES)};
  }
  return {file.fd.release(), {}};
}

// The file changed while it was being sent; the next pass sends it again.
Error changedWhileSending(const std::string& rel) {
  return errorf("%s: dosya gönderilirken değişti; sonraki turda yeniden gönderilecek", rel);
}

// A request body of `length` bytes read from `fd` at `offset`, streamed.
HttpRequest chunkBody(int fd, int64_t offset, int64_t length, const std::string& full,
                      const std::string& rel, const std::function<void(int64_t)>& onSent) {
  auto pos = std::make_shared<int64_t>(0);
  HttpRequest body;
  body.bodyLength = length;
  body.read = [=](char* buf, size_t n) -> Expected<size_t> {
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), length - *pos));
    if (want == 0) return {0, {}};
    ssize_t got = ::pread(fd, buf, want, offset + *pos);
    if (got < 0) return {0, osError("read", full, errno)};
    // The announced length can no longer be met: the file shrank meanwhile.
    if (got == 0) return {0, changedWhileSending(rel)};
    *pos += got;
    if (onSent) onSent(got);
    return {static_cast<size_t>(got), {}};
  };
  body.rewind = [pos] {
    *pos = 0;
    return true;
  };
  return body;
}

}  // namespace

kavra::Error Client::Upload(const std::string& root, int64_t chunkBytes, const Entry& entry,
                            const std::function<void(int64_t)>& onSent,
                            const RootHold& hold) const {
  std::string full = root + "/" + entry.Path;
  Expected<int> opened = openInside(root, entry.Path, hold);
  if (opened.err) return opened.err;
  Fd file(opened.value);
  int64_t offset = 0;
  for (int i = 0; i < kMaxUploadRequests; ++i) {
    int64_t chunk = entry.Size > offset ? std::min(chunkBytes, entry.Size - offset) : 0;
    // Announce only the bytes the file still has, so a file that shrank
    // after the scan sends a shorter chunk.
    struct stat st;
    if (::fstat(file.get(), &st) != 0) return osError("stat", full, errno);
    int64_t available = std::max<int64_t>(0, static_cast<int64_t>(st.st_size) - offset);
    chunk = std::max<int64_t>(0, std::min(chunk, available));

    if (Control && Control->stop.load()) return errStopped();
    Query query{{"offset", {std::to_string(offset)}}, {"path", {entry.Path}}};
    uploadResult r;
    HttpRequest body = chunkBody(file.get(), offset, chunk, full, entry.Path, onSent);
    body.control = Control;
    Status sent;
    {
      // Whatever the control holds for a chunk (a delay of sleep) lasts
      // for this request only.
      std::shared_ptr<void> held = Control && Control->holdChunk ? Control->holdChunk() : nullptr;
      sent = request("PUT", "/api/desktop/files", &query, std::move(body),
                     "application/octet-stream", [&r](std::string_view reply) {
                       return decodeReply(reply, "uploadResult", kUploadFields, r);
                     });
    }
    if (sent.err) return sent.err;
    if (r.Complete) return {};
    // A negative offset is no place in the file (and would overflow the
    // byte counts above): the file is sent again by the next pass.
    if ((sent.status != 409 && r.Received <= offset) || r.Received < 0) {
      return changedWhileSending(entry.Path);
    }
    offset = r.Received;
  }
  return errorf("%s: yükleme tamamlanamadı", entry.Path);
}

}  // namespace kavra
