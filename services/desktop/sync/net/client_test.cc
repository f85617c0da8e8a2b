// The desktop API client: its rules against a scripted transport, and what
// only a connection shows against a real HTTP server on 127.0.0.1.
#include "sync/net/client.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/jsonio.h"
#include "testing/client_access.h"
#include "testing/error_matchers.h"
#include "testing/scripted_http.h"
#include "testing/tempdir.h"
#include "testing/tls_cert.h"

namespace kavra {
namespace {

using testing::TempDir;
using testing::writeFile;

// --- A scriptable peer --------------------------------------------------------

using testing::Answer;
using testing::ScriptedHttp;
using testing::Seen;

// An HTTP (or HTTPS) server on 127.0.0.1 that records what it is sent and
// answers with the handler's reply.
class Peer {
 public:
  using Handler = std::function<Answer(const Seen&)>;

  explicit Peer(Handler h = {}, const testing::TlsCert* tls = nullptr)
      : handler_(std::move(h)), tls_(tls != nullptr) {
    if (tls) {
      svr_ = std::make_unique<httplib::SSLServer>(tls->certPath.c_str(), tls->keyPath.c_str());
    } else {
      svr_ = std::make_unique<httplib::Server>();
    }
    svr_->set_keep_alive_max_count(1'000'000);
    svr_->set_tcp_nodelay(true);
    auto route = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    svr_->Get(".*", route).Post(".*", route).Put(".*", route).Delete(".*", route);
    port_ = svr_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_->listen_after_bind(); });
    while (!svr_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Peer() { stop(); }

  void stop() {
    if (!thread_.joinable()) return;
    svr_->stop();
    thread_.join();
  }
  std::string url(const std::string& host = "127.0.0.1") const {
    return std::string(tls_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_);
  }
  int port() const { return port_; }
  std::vector<Seen> seen() const {
    std::scoped_lock l(mu_);
    return seen_;
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    Seen s{req.method, req.target, req.body, {}};
    for (auto& [k, v] : req.headers) {
      if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT") {
        s.headers.emplace_back(k, v);
      }
    }
    {
      std::scoped_lock l(mu_);
      seen_.push_back(s);
    }
    Answer a = handler_ ? handler_(s) : Answer{200, "{}", {}};
    res.status = a.status;
    for (auto& [k, v] : a.headers) res.set_header(k, v);
    res.set_content(a.body, "application/json");
  }

  Handler handler_;
  bool tls_ = false;
  std::unique_ptr<httplib::Server> svr_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
};

Client clientFor(const Peer& p, const std::string& token = "") {
  return Client{p.url(), token, newCurlClient()};
}

Client clientFor(const ScriptedHttp& p, const std::string& token = "") {
  return Client{p.url(), token, p.client()};
}

// --- normalizeServer and encodeQuery -------------------------------------------

TEST(NormalizeServer, AcceptsHttpsAndLocalHttpOnly) {
  struct Case {
    std::string raw, want, err;
  };
  const std::string bad = "Kavra adresi anlaşılmadı: ";
  const std::string notHttps = "Kavra adresi https ile başlamalı: ";
  const Case cases[] = {
      {"https://kavra.app", "https://kavra.app", ""},
      {"  https://kavra.app///  \n", "https://kavra.app", ""},
      {"\thttps://kavra.app/panel/", "https://kavra.app/panel", ""},
      {"\u00a0https://kavra.app/\u2003", "https://kavra.app", ""},
      {"HTTPS://Kavra.App:8443", "https://Kavra.App:8443", ""},
      {"http://localhost", "http://localhost", ""},
      {"http://localhost:8080/", "http://localhost:8080", ""},
      {"HTTP://127.0.0.1:9000", "http://127.0.0.1:9000", ""},
      {"http://127.0.0.1", "http://127.0.0.1", ""},
      {"http://LOCALHOST:8080", "", notHttps + "\"http://LOCALHOST:8080\""},
      {"http://[::1]:8080", "", notHttps + "\"http://[::1]:8080\""},
      {"http://127.1", "", notHttps + "\"http://127.1\""},
      {"http://127.0.0.2", "", notHttps + "\"http://127.0.0.2\""},
      {"http://localhost.", "", notHttps + "\"http://localhost.\""},
      {"http://kavra.app", "", notHttps + "\"http://kavra.app\""},
      {"ftp://kavra.app", "", notHttps + "\"ftp://kavra.app\""},
      {"http://localhost.kavra.app", "", notHttps + "\"http://localhost.kavra.app\""},
      {"kavra.app", "", bad + "\"kavra.app\""},
      {"kavra.app:8080", "", bad + "\"kavra.app:8080\""},
      {" kavra.app/ ", "", bad + "\" kavra.app/ \""},
      {"https://", "", bad + "\"https://\""},
      {"https:///yol", "", bad + "\"https:///yol\""},
      {"", "", bad + "\"\""},
      {"   ", "", bad + "\"   \""},
      {"https://kavra.app:port", "", bad + "\"https://kavra.app:port\""},
      // A NUL would end the address early for the transport: found by fuzzing.
      {std::string("http://evilka\0\0!@localhost", 26), "",
       bad + "\"http://evilka\\x00\\x00!@localhost\""},
      {"https://kavra.app/a\x7f"
       "b",
       "", bad + "\"https://kavra.app/a\\x7fb\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    Expected<std::string> got = normalizeServer(c.raw);
    if (c.err.empty()) {
      EXPECT_OK(got.err);
      EXPECT_EQ(got.value, c.want);
    } else {
      EXPECT_EQ(got.err.text(), c.err);
    }
  }
}

TEST(EncodeQuery, FormEncodingInKeyOrder) {
  struct Case {
    Query q;
    std::string want;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"path", {"Banka/Ocak 2025.pdf"}}, {"offset", {"0"}}},
       "offset=0&path=Banka%2FOcak+2025.pdf"},
      {{{"path", {"Şubat/ç.xlsx"}}}, "path=%C5%9Eubat%2F%C3%A7.xlsx"},
      {{{"k", {"a-b_c.d~e", "x+y&z=w%"}}}, "k=a-b_c.d~e&k=x%2By%26z%3Dw%25"},
      {{{"B", {"1"}}, {"a", {"2"}}, {"a b", {""}}}, "B=1&a=2&a+b="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(encodeQuery(c.q), c.want);
  }
}

// --- Requests and replies -------------------------------------------------------

void expectCommonHeaders(const Seen& s, const std::string& contentType) {
  EXPECT_EQ(s.header("Accept"), "application/json");
  EXPECT_EQ(s.header("Content-Type"), contentType);
  EXPECT_EQ(s.header("User-Agent"), "kavra-desktop/0.1");
  EXPECT_EQ(s.header("Content-Length"), std::to_string(s.body.size()));
  EXPECT_FALSE(s.has("Expect"));
  EXPECT_FALSE(s.has("Transfer-Encoding"));
}

TEST(ClientPair, SendsFourKeysWithoutAuthorization) {
  ScriptedHttp peer([](const Seen&) {
    return Answer{200, R"({"token":"t0k","source_id":"s1","company":"Demo A.Ş.","extra":[1]})"};
  });
  Client c{peer.url() + "/kok", "", peer.client()};
  Expected<pairResult> r = c.Pair("K7QM-2XDP", "f-1", "Ocak <&> \"2025\"", "mac-mini");
  ASSERT_OK(r.err);
  EXPECT_EQ(r.value.Token, "t0k");
  EXPECT_EQ(r.value.SourceID, "s1");
  EXPECT_EQ(r.value.Company, "Demo A.Ş.");

  auto seen = peer.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/kok/api/desktop/pair");
  EXPECT_EQ(seen[0].body, R"({"code":"K7QM-2XDP","device":"mac-mini","folder_id":"f-1",)"
                          R"("folder_name":"Ocak \u003c\u0026\u003e \"2025\""})");
  expectCommonHeaders(seen[0], "application/json");
  EXPECT_FALSE(seen[0].has("Authorization"));
}

// A reply in a legacy 8-bit encoding is read as the writer would write it:
// each byte that is not UTF-8 becomes U+FFFD, everything else stays.
TEST(ClientPair, InvalidUTF8InTheReplyReadsAsReplacementCharacters) {
  Peer peer([](const Seen&) {
    return Answer{200, "{\"token\":\"t0k\",\"company\":\"Ayd\xden Ltd. \xc5\x9e\xc4\xb0\"}"};
  });
  Client c{peer.url(), "", newCurlClient()};
  Expected<pairResult> r = c.Pair("K7QM-2XDP", "f-1", "Ocak", "mac-mini");
  ASSERT_OK(r.err);
  EXPECT_EQ(r.value.Token, "t0k");
  EXPECT_EQ(r.value.Company, "Ayd\uFFFDn Ltd. Şİ");
}

TEST(ClientManifest, SendsEntriesAndDefaultsChunkSize) {
  struct Case {
    std::string reply;
    int64_t chunk;
  };
  const Case cases[] = {
      {R"({"wanted":["a.txt","b/c.pdf"],"chunk_bytes":1000,"note":"n","status":"ok"})", 1000},
      {R"({"wanted":[]})", kDefaultChunkBytes},
      {R"({"chunk_bytes":0})", kDefaultChunkBytes},
      {R"({"chunk_bytes":-7})", kDefaultChunkBytes},
      {"", kDefaultChunkBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ScriptedHttp peer([&](const Seen&) { return Answer{200, c.reply}; });
    Expected<manifestResult> r = clientFor(peer, "sekret").Manifest({});
    ASSERT_OK(r.err);
    EXPECT_EQ(r.value.ChunkBytes, c.chunk);
    auto seen = peer.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, R"({"files":[]})");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer sekret");
  }

  ScriptedHttp peer([](const Seen&) {
    return Answer{200, R"({"wanted":["a.txt","b/c.pdf"],"note":"iki dosya","last_synced_at":"x"})"};
  });
  std::vector<Entry> entries = {
      {"b/c.pdf", 12, "0123456789abcdef0123456789abcdef", "2025-01-02T03:04:05Z", {}},
      {"a.txt", 0, "d41d8cd98f00b204e9800998ecf8427e", "2024-12-31T23:59:59Z", {}}};
  Expected<manifestResult> r = clientFor(peer, "sekret").Manifest(entries);
  ASSERT_OK(r.err);
  EXPECT_EQ(r.value.Wanted, (std::vector<std::string>{"a.txt", "b/c.pdf"}));
  EXPECT_EQ(r.value.Note, "iki dosya");
  EXPECT_EQ(r.value.LastSyncedAt, "x");
  auto seen = peer.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/desktop/manifest");
  EXPECT_EQ(seen[0].body,
            R"({"files":[{"path":"b/c.pdf","size":12,"md5":"0123456789abcdef0123456789abcdef",)"
            R"("modified":"2025-01-02T03:04:05Z"},{"path":"a.txt","size":0,)"
            R"("md5":"d41d8cd98f00b204e9800998ecf8427e","modified":"2024-12-31T23:59:59Z"}]})");
  expectCommonHeaders(seen[0], "application/json");
}

TEST(ClientManifest, EntryIsWrittenAsItsManifestObject) {
  JsonWriter w;
  writeEntry(w, {"Şube <1>/a&b.xlsx", 1234, "5d41402abc4b2a76b9719d911017c592",
                 "2024-03-05T07:08:09Z", Time::fromUnixNanos(1'700'000'000'000'000'000)});
  EXPECT_EQ(w.str(),
            "{\"path\":\"Şube \\u003c1\\u003e/a\\u0026b.xlsx\",\"size\":1234,"
            "\"md5\":\"5d41402abc4b2a76b9719d911017c592\",\"modified\":\"2024-03-05T07:08:09Z\"}");
}

TEST(ClientSync, PostsEmptyObjectAndIgnoresReply) {
  ScriptedHttp peer([](const Seen&) { return Answer{200, "<html>tamam</html>"}; });
  EXPECT_FALSE(clientFor(peer, "t").Sync());
  auto seen = peer.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/desktop/sync");
  EXPECT_EQ(seen[0].body, "{}");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer t");
  expectCommonHeaders(seen[0], "application/json");
}

TEST(ClientRequest, MapsStatusesToResultsAndErrors) {
  const std::string unreadable = "Kavra'nın cevabı okunamadı: ";
  std::string big = R"({"token":")" + std::string(kMaxReplyBytes, 'x') + R"("})";
  struct Case {
    std::string name;
    int status;
    std::string body;
    bool revoked;
    std::string errPrefix;  // "" for no error
    std::string token;
  };
  const Case cases[] = {
      {"401 with message", 401, R"({"message":"kod süresi dolmuş"})", true, "", ""},
      {"401 empty", 401, "", true, "", ""},
      {"409 decodes", 409, R"({"token":"t409"})", false, "", "t409"},
      {"keys in any case", 200, R"({"TOKEN":"t1","Token":"t2"})", false, "", "t2"},
      {"500 message", 500, R"({"message":"bakım var"})", false, "bakım var", ""},
      {"500 bare", 500, "", false, "Kavra 500 döndü", ""},
      {"502 html", 502, "<html><body>Bad Gateway</body></html>", false, "Kavra 502 döndü", ""},
      {"403 other key", 403, R"({"error":"x"})", false, "Kavra 403 döndü", ""},
      {"400 message not text", 400, R"({"message":5})", false, "Kavra 400 döndü", ""},
      {"200 empty", 200, "", false, "", ""},
      {"204", 204, "", false, "", ""},
      {"200 null", 200, "null", false, "", ""},
      {"200 html", 200, "<html></html>", false, unreadable, ""},
      {"200 wrong type", 200, R"({"token":5})", false, unreadable, ""},
      {"200 array", 200, R"([1,2])", false, unreadable, ""},
      {"200 over 1 MiB", 200, big, false, unreadable, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttp peer([&](const Seen&) { return Answer{c.status, c.body}; });
    Expected<pairResult> r = clientFor(peer).Pair("c", "f", "n", "d");
    if (c.revoked) {
      EXPECT_TRUE(errorIs(r.err, errRevoked()));
      EXPECT_EQ(r.err.text(), "bağlantı geçersiz ya da panelden kaldırılmış");
    } else if (c.errPrefix.empty()) {
      EXPECT_OK(r.err);
      EXPECT_EQ(r.value.Token, c.token);
    } else {
      ASSERT_TRUE(r.err);
      EXPECT_EQ(r.err.text().substr(0, c.errPrefix.size()), c.errPrefix);
      const apiError* api = errorAs<apiError>(r.err);
      EXPECT_EQ(api != nullptr, c.errPrefix != unreadable);
      if (api) {
        EXPECT_EQ(api->Status, c.status);
      } else {
        EXPECT_TRUE(r.err.cause());  // the decoder's error is wrapped
      }
    }
  }
}

TEST(ClientRequest, NoReplyGivesStatusZeroWithoutToken) {
  int port;
  {
    Peer gone;
    port = gone.port();
  }
  Client c{"http://127.0.0.1:" + std::to_string(port), "gizli-token", newCurlClient()};
  ClientTestAccess::Status st =
      ClientTestAccess::send(c, "POST", "/api/desktop/sync", "{}", nullptr);
  EXPECT_EQ(st.status, 0);
  ASSERT_TRUE(st.err);
  std::string detail =
      "(ayrıntı: Post \"http://127.0.0.1:" + std::to_string(port) + "/api/desktop/sync\": ";
  EXPECT_EQ(st.err.text().rfind("Kavra sunucusuna bağlanılamadı: ", 0), 0u) << st.err.text();
  EXPECT_NE(st.err.text().find(detail), std::string::npos) << st.err.text();
  EXPECT_EQ(st.err.text().find("gizli-token"), std::string::npos);
}

TEST(ClientRequest, TokenWithLineBreakIsNeverSent) {
  Peer peer;
  Client c{peer.url(), "abc\r\nX-Kotu: 1", newCurlClient()};
  ClientTestAccess::Status st =
      ClientTestAccess::send(c, "POST", "/api/desktop/sync", "{}", nullptr);
  EXPECT_EQ(st.status, 0);
  ASSERT_TRUE(st.err);
  EXPECT_EQ(st.err.text().find("abc"), std::string::npos);
  EXPECT_EQ(peer.seen().size(), 0u);
}

TEST(ClientRequest, TimeLimitEndsAnUnansweredRequest) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  Peer peer([&](const Seen&) {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return release; });
    return Answer{200, "{}"};
  });
  Client c{peer.url(), "t", newCurlClient({std::chrono::milliseconds(200), ""})};
  ClientTestAccess::Status st =
      ClientTestAccess::send(c, "POST", "/api/desktop/sync", "{}", nullptr);
  {
    std::scoped_lock l(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(st.status, 0);
  EXPECT_TRUE(st.err);
}

// --- Upload -----------------------------------------------------------------------

// A server that takes every byte it is sent: it holds offset + body, and
// the file is complete at `size`.
ScriptedHttp::Handler honestServer(int64_t size) {
  return [size](const Seen& s) {
    int64_t offset = std::stoll(s.target.substr(s.target.find("offset=") + 7));
    int64_t received = offset + static_cast<int64_t>(s.body.size());
    std::string complete = received == size ? "true" : "false";
    return Answer{
        200, R"({"received":)" + std::to_string(received) + R"(,"complete":)" + complete + "}"};
  };
}

// The offsets asked for, read back from the request targets.
std::vector<int64_t> offsetsOf(const std::vector<Seen>& seen) {
  std::vector<int64_t> out;
  for (auto& s : seen) out.push_back(std::stoll(s.target.substr(s.target.find("offset=") + 7)));
  return out;
}

std::vector<std::string> bodiesOf(const std::vector<Seen>& seen) {
  std::vector<std::string> out;
  for (auto& s : seen) out.push_back(s.body);
  return out;
}

Entry entryOf(const std::string& path, int64_t size) { return Entry{path, size, "", "", {}}; }

TEST(ClientUpload, SendsChunksAsRawBodiesWithPathAndOffset) {
  TempDir root;
  writeFile(root.sub("Banka/Ocak 2025.pdf"), "abcdefgh");
  Peer peer(honestServer(8));
  Error err = clientFor(peer, "tok").Upload(root.path(), 4, entryOf("Banka/Ocak 2025.pdf", 8));
  ASSERT_OK(err);
  auto seen = peer.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].target, "/api/desktop/files?offset=0&path=Banka%2FOcak+2025.pdf");
  EXPECT_EQ(seen[1].target, "/api/desktop/files?offset=4&path=Banka%2FOcak+2025.pdf");
  EXPECT_EQ(bodiesOf(seen), (std::vector<std::string>{"abcd", "efgh"}));
  for (auto& s : seen) {
    expectCommonHeaders(s, "application/octet-stream");
    EXPECT_EQ(s.header("Authorization"), "Bearer tok");
  }
}

// What the control holds for a chunk (a delay of sleep) is held while that
// chunk's request is served, and let go before the next one starts.
TEST(ClientUpload, EachChunkHoldsOnlyForItsOwnRequest) {
  TempDir root;
  writeFile(root.sub("a.bin"), "abcdefghij");
  std::atomic<int> taken{0}, held{0};
  std::vector<int> heldWhileServed;
  std::mutex mu;
  auto honest = honestServer(10);
  Peer peer([&](const Seen& s) {
    {
      std::scoped_lock l(mu);
      heldWhileServed.push_back(held.load());
    }
    return honest(s);
  });
  TransferControl control;
  control.holdChunk = [&]() -> std::shared_ptr<void> {
    ++taken;
    ++held;
    return std::shared_ptr<void>(nullptr, [&](void*) { --held; });
  };
  Client c = clientFor(peer, "tok");
  c.Control = &control;
  ASSERT_OK(c.Upload(root.path(), 4, entryOf("a.bin", 10)));
  EXPECT_EQ(taken.load(), 3);
  EXPECT_EQ(held.load(), 0);
  std::scoped_lock l(mu);
  EXPECT_EQ(heldWhileServed, (std::vector<int>{1, 1, 1}));
}

TEST(ClientUpload, FollowsTheServersOffsets) {
  const std::string changed =
      "a.txt: dosya gönderilirken değişti; sonraki turda yeniden gönderilecek";
  struct Case {
    std::string name;
    std::string content;
    int64_t size;
    std::vector<Answer> replies;  // one per request, in order
    std::vector<int64_t> offsets;
    std::vector<std::string> bodies;
    std::string err;  // "" for success
  };
  auto ok = [](int64_t received, bool complete = false) {
    return Answer{200, R"({"received":)" + std::to_string(received) +
                           (complete ? R"(,"complete":true})" : "}")};
  };
  const Case cases[] = {
      {"empty file", "", 0, {ok(0, true)}, {0}, {""}, ""},
      {"empty file not complete", "", 0, {ok(0)}, {0}, {""}, changed},
      {"two chunks", "abcdefgh", 8, {ok(4), ok(8, true)}, {0, 4}, {"abcd", "efgh"}, ""},
      {"received the size without complete",
       "abcdefgh",
       8,
       {ok(4), ok(8), ok(8, true)},
       {0, 4, 8},
       {"abcd", "efgh", ""},
       ""},
      {"409 restarts from zero",
       "abcdefgh",
       8,
       {ok(4), Answer{409, R"({"received":0})"}, ok(4), ok(8, true)},
       {0, 4, 0, 4},
       {"abcd", "efgh", "abcd", "efgh"},
       ""},
      {"409 without body restarts",
       "abcdefgh",
       8,
       {ok(4), Answer{409, ""}, ok(4), ok(8, true)},
       {0, 4, 0, 4},
       {"abcd", "efgh", "abcd", "efgh"},
       ""},
      {"409 with a negative offset",
       "abcdefgh",
       8,
       {ok(4), Answer{409, R"({"received":-9223372036854775808})"}},
       {0, 4},
       {"abcd", "efgh"},
       changed},
      {"409 moves ahead",
       "abcdefgh",
       8,
       {Answer{409, R"({"received":6})"}, ok(8, true)},
       {0, 6},
       {"abcd", "gh"},
       ""},
      {"success that does not move",
       "abcdefgh",
       8,
       {ok(4), ok(4)},
       {0, 4},
       {"abcd", "efgh"},
       changed},
      {"error stops",
       "abcdefgh",
       8,
       {ok(4), Answer{500, R"({"message":"disk dolu"})"}},
       {0, 4},
       {"abcd", "efgh"},
       "disk dolu"},
      {"file grew after the scan",
       "abcdefghXYZ",
       8,
       {ok(4), ok(8, true)},
       {0, 4},
       {"abcd", "efgh"},
       ""},
      {"file shrank after the scan",
       "abcde",
       8,
       {ok(4), ok(5), ok(5)},
       {0, 4, 5},
       {"abcd", "e", ""},
       changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    writeFile(root.sub("a.txt"), c.content);
    std::atomic<size_t> n{0};
    ScriptedHttp peer([&](const Seen&) {
      size_t i = n++;
      return i < c.replies.size() ? c.replies[i] : Answer{418, ""};
    });
    Error err = clientFor(peer, "t").Upload(root.path(), 4, entryOf("a.txt", c.size));
    EXPECT_EQ(err.text(), c.err);
    auto seen = peer.seen();
    EXPECT_EQ(offsetsOf(seen), c.offsets);
    EXPECT_EQ(bodiesOf(seen), c.bodies);
    for (auto& s : seen) EXPECT_EQ(s.header("Content-Length"), std::to_string(s.body.size()));
  }
}

TEST(ClientUpload, RevocationStopsTheUpload) {
  TempDir root;
  writeFile(root.sub("a.txt"), "abcdefgh");
  std::atomic<int> n{0};
  ScriptedHttp peer([&](const Seen&) {
    return n++ == 0 ? Answer{200, R"({"received":4})"} : Answer{401, R"({"message":"x"})"};
  });
  Error err = clientFor(peer, "t").Upload(root.path(), 4, entryOf("a.txt", 8));
  EXPECT_TRUE(errorIs(err, errRevoked()));
  EXPECT_EQ(peer.seen().size(), 2u);
}

// Server-driven offsets could keep a file going forever; the request count
// ends it.
TEST(ClientUpload, GivesUpAfterTenThousandRequests) {
  TempDir root;
  writeFile(root.sub("a.txt"), "a");
  ScriptedHttp peer([](const Seen&) { return Answer{409, R"({"received":0})"}; });
  Error err = clientFor(peer, "t").Upload(root.path(), 1, entryOf("a.txt", 1));
  EXPECT_EQ(err.text(), "a.txt: yükleme tamamlanamadı");
  EXPECT_EQ(peer.seen().size(), static_cast<size_t>(kMaxUploadRequests));
}

TEST(ClientUpload, RefusesLinksAndPathsOutsideTheFolder) {
  TempDir root, outside;
  writeFile(outside.sub("secret.txt"), "gizli");
  writeFile(root.sub("in/a.txt"), "abc");
  ASSERT_EQ(::symlink(outside.sub("secret.txt").c_str(), root.sub("link.txt").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), root.sub("linkdir").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), root.sub("in/up").c_str()), 0);
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {"link.txt", "too many levels of symbolic links"},
      {"linkdir/secret.txt", ""},  // the system's reason differs between platforms
      {"in/up/secret.txt", ""},
      {"../" + std::filesystem::path(outside.path()).filename().string() + "/secret.txt",
       "invalid argument"},
      {"in/./a.txt", "invalid argument"},
      {"in//a.txt", "invalid argument"},
      {"/etc/hostname", "invalid argument"},
      {"missing.txt", "no such file or directory"},
  };
  ScriptedHttp peer(honestServer(5));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Error err = clientFor(peer, "t").Upload(root.path(), 4, entryOf(c.path, 5));
    std::string prefix = "open " + root.path() + "/" + c.path + ": ";
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text().substr(0, prefix.size()), prefix);
    if (!c.reason.empty()) {
      EXPECT_EQ(err.text(), prefix + c.reason);
    }
    EXPECT_EQ(c.path == "missing.txt", isNotExist(err));
  }
  EXPECT_EQ(peer.seen().size(), 0u);
}

// --- Redirects ------------------------------------------------------------------

TEST(ClientRedirect, AuthorizationStaysWithTheFirstHost) {
  Peer other;
  Peer first([&](const Seen& s) {
    if (s.target == "/api/desktop/sync") {
      return Answer{307, "", {{"Location", "/moved/sync"}}};
    }
    if (s.target == "/moved/sync") {
      return Answer{307, "", {{"Location", other.url("localhost") + "/elsewhere/sync"}}};
    }
    return Answer{500, ""};
  });
  ASSERT_FALSE(clientFor(first, "gizli").Sync());

  auto seenFirst = first.seen();
  ASSERT_EQ(seenFirst.size(), 2u);
  EXPECT_EQ(seenFirst[1].header("Authorization"), "Bearer gizli");  // same host keeps it
  EXPECT_EQ(seenFirst[1].body, "{}");
  auto seenOther = other.seen();
  ASSERT_EQ(seenOther.size(), 1u);
  EXPECT_EQ(seenOther[0].target, "/elsewhere/sync");
  EXPECT_EQ(seenOther[0].method, "POST");
  EXPECT_EQ(seenOther[0].body, "{}");  // 307 sends the body again
  EXPECT_FALSE(seenOther[0].has("Authorization"));
}

TEST(ClientRedirect, HttpsNeverFollowsToHttp) {
  TempDir dir;
  testing::TlsCert cert = testing::makeTlsCert(dir.path());
  Peer plain;
  Peer secure(
      [&](const Seen&) {
        return Answer{302, "", {{"Location", plain.url() + "/x"}}};
      },
      &cert);
  Peer secureOk([](const Seen&) { return Answer{200, R"({"token":"ok"})"}; }, &cert);
  // Declared after the servers so that its open connections close first.
  auto http = newCurlClient({std::chrono::milliseconds(20'000), cert.certPath});

  // A server with that certificate is trusted.
  Client good{"https://127.0.0.1:" + std::to_string(secureOk.port()), "", http};
  Expected<pairResult> r = good.Pair("c", "f", "n", "d");
  ASSERT_OK(r.err);
  EXPECT_EQ(r.value.Token, "ok");

  Client c{"https://127.0.0.1:" + std::to_string(secure.port()), "gizli", http};
  ClientTestAccess::Status st =
      ClientTestAccess::send(c, "POST", "/api/desktop/sync", "{}", nullptr);
  EXPECT_TRUE(st.err);
  EXPECT_EQ(st.status, 0);
  EXPECT_EQ(plain.seen().size(), 0u);
}

// --- Transport ------------------------------------------------------------------

// Each fault a user meets produced for real, read back as plain Turkish that
// says what happened and what to do, the transport's words after it, and no
// token anywhere.
TEST(CurlClient, RealFaultsReadAsPlainTurkish) {
  TempDir dir;
  testing::TlsCert cert = testing::makeTlsCert(dir.path());
  int closed;
  {
    Peer gone;
    closed = gone.port();
  }
  Peer plain([](const Seen&) { return Answer{200, "{}"}; });
  Peer selfSigned([](const Seen&) { return Answer{200, "{}"}; }, &cert);
  Peer silent([](const Seen&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return Answer{200, "{}"};
  });
  // A label longer than 63 characters: the name fails in this computer's
  // resolver, and no query leaves it.
  const std::string unresolvable = "https://" + std::string(64, 'k') + ".invalid";
  struct Case {
    std::string server;
    std::chrono::milliseconds limit;
    std::string lead;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed), std::chrono::milliseconds(20'000),
       "Kavra sunucusuna bağlanılamadı: sunucu bağlantıyı kabul etmiyor. Adresin doğru "
       "olduğunu ve sunucunun çalıştığını denetleyin (ayrıntı: Post \"http://127.0.0.1:"},
      {unresolvable, std::chrono::milliseconds(20'000),
       "Kavra sunucusunun adı bulunamadı: adres yanlış yazılmış ya da internet bağlantısı yok. "
       "Adresi ve bağlantınızı denetleyin (ayrıntı: Post \"https://kkk"},
      {silent.url(), std::chrono::milliseconds(200),
       "Kavra sunucusu zamanında yanıt vermedi: bağlantı yavaş ya da kesik. Sonraki turda "
       "yeniden denenecek (ayrıntı: "},
      {selfSigned.url(), std::chrono::milliseconds(20'000),
       "sunucunun güvenlik sertifikası doğrulanamadı: bağlantı güvenli olmadığı için hiçbir "
       "şey gönderilmedi. Adresi denetleyin; sorun sürerse Kavra yöneticinize bildirin "
       "(ayrıntı: "},
      {"https://127.0.0.1:" + std::to_string(plain.port()), std::chrono::milliseconds(20'000),
       "sunucu https ile değil, düz http ile yanıt veriyor: şifreli bağlantı kurulamadı ve "
       "hiçbir şey gönderilmedi. Adresin başındaki https:// bölümünü ve sunucunun ayarını "
       "denetleyin (ayrıntı: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    Client client{c.server, "gizli-token-9f3a", newCurlClient({c.limit, ""})};
    ClientTestAccess::Status st =
        ClientTestAccess::send(client, "POST", "/api/desktop/sync", "{}", nullptr);
    ASSERT_TRUE(st.err);
    const std::string& text = st.err.text();
    EXPECT_EQ(text.rfind(c.lead, 0), 0u) << text;
    EXPECT_EQ(text.back(), ')') << text;
    EXPECT_EQ(text.find("gizli-token"), std::string::npos) << text;
  }
}

TEST(CurlClient, ReplyBodyIsCutAtTheLimitWithoutError) {
  Peer peer([](const Seen&) { return Answer{200, std::string(3 << 20, 'z')}; });
  HttpRequest req;
  req.method = "GET";
  req.url = peer.url() + "/big";
  req.maxReplyBody = 1000;
  HttpReply reply = newCurlClient()->roundTrip(req);
  EXPECT_OK(reply.err);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, std::string(1000, 'z'));
}

TEST(CurlClient, SharedBetweenThreads) {
  Peer peer([](const Seen& s) { return Answer{200, s.body}; });
  auto http = newCurlClient();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      Client c{peer.url(), "", http};
      for (int i = 0; i < 25; ++i) {
        std::string token = "t" + std::to_string(t) + "-" + std::to_string(i);
        std::string code;
        ClientTestAccess::Status st = ClientTestAccess::send(
            c, "POST", "/echo", "{\"token\":\"" + token + "\"}", [&](std::string_view body) {
              code = std::string(body);
              return Error{};
            });
        if (!st.err && code.find(token) != std::string::npos) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 100);
}

}  // namespace
}  // namespace kavra
