// Faults end to end: a server on 127.0.0.1 that misbehaves on purpose, a disk
// that fails, files that change under a pass. Each fault ends in its error and
// leaves the configuration and state files as they were, or, where the agent
// records the failure, lets the next pass recover with nothing lost.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "sync/agent.h"
#include "sync/store/config_files.h"
#include "sync/store/history.h"
#include "testing/devserver_fixture.h"
#include "testing/error_matchers.h"
#include "testing/process.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using testing::HasError;
using testing::writeSettled;

using ::testing::HasSubstr;
using testing::readFile;
using ::testing::StartsWith;
using testing::TempDir;

constexpr char kToken[] = "tok-fault-7f3a";

// --- A server that misbehaves on purpose -------------------------------------

struct RawRequest {
  std::string method, target, head;
  int64_t contentLength = 0;
  bool expectContinue = false;

  std::string header(const std::string& name) const {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string key = "\r\n";
    for (char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    key += ":";
    size_t at = lower.find(key);
    if (at == std::string::npos) return "";
    size_t start = head.find_first_not_of(' ', at + key.size());
    return head.substr(start, head.find("\r\n", start) - start);
  }
  bool has(const std::string& name) const { return !header(name).empty(); }
  std::string path() const { return target.substr(0, target.find('?')); }
  std::string param(const std::string& key) const {
    size_t at = target.find(key + "=");
    if (at == std::string::npos) return "";
    size_t start = at + key.size() + 1;
    return target.substr(start, target.find('&', start) - start);
  }
};

struct Conn {
  int fd;
  std::string buf;  // read but not yet used

  void send(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      s.remove_prefix(static_cast<size_t>(n));
    }
  }
  bool fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
  }
  // Reads up to `n` bytes of the body (all of it by default).
  std::string body(const RawRequest& r, int64_t n = -1) {
    if (r.expectContinue) send("HTTP/1.1 100 Continue\r\n\r\n");
    size_t want = static_cast<size_t>(n < 0 || n > r.contentLength ? r.contentLength : n);
    while (buf.size() < want && fill()) {
    }
    std::string out = buf.substr(0, want);
    buf.erase(0, want);
    return out;
  }
};

std::string reply(int status, const std::string& body, const std::string& extra = "",
                  const std::string& type = "application/json") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

class RawServer {
 public:
  enum class Then { Keep, Close, Reset, Hang };
  using Handler = std::function<Then(Conn&, const RawRequest&)>;

  explicit RawServer(Handler h) : handler_(std::move(h)) {
    lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(lfd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(lfd_, 64) != 0 ||
        ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~RawServer() {
    stopping_ = true;
    ::shutdown(lfd_, SHUT_RDWR);
    acceptor_.join();
    {
      std::scoped_lock l(mu_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
    ::close(lfd_);
  }
  std::string url(const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_);
  }
  std::vector<RawRequest> seen() const {
    std::scoped_lock l(mu_);
    return seen_;
  }

 private:
  void acceptLoop() {
    while (true) {
      int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      std::scoped_lock l(mu_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      open_.push_back(fd);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  }
  void serve(int fd) {
    Conn c{fd, ""};
    Then then = Then::Close;
    while (true) {
      size_t end;
      while ((end = c.buf.find("\r\n\r\n")) == std::string::npos) {
        if (!c.fill()) goto done;
      }
      RawRequest r;
      r.head = c.buf.substr(0, end + 2);
      c.buf.erase(0, end + 4);
      r.method = r.head.substr(0, r.head.find(' '));
      size_t t = r.method.size() + 1;
      r.target = r.head.substr(t, r.head.find(' ', t) - t);
      std::string cl = r.header("Content-Length");
      r.contentLength = cl.empty() ? 0 : std::stoll(cl);
      r.expectContinue = r.header("Expect") == "100-continue";
      {
        std::scoped_lock l(mu_);
        seen_.push_back(r);
      }
      then = handler_(c, r);
      if (then != Then::Keep) break;
    }
  done:
    if (then == Then::Hang) {
      while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
          char tmp[4096];
          if (::recv(fd, tmp, sizeof tmp, 0) <= 0) break;  // the client gave up
        }
      }
    }
    if (then == Then::Reset) {
      linger lg{1, 0};  // close with a reset, not an orderly end
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
    std::scoped_lock l(mu_);
    std::erase(open_, fd);
    ::close(fd);
  }

  Handler handler_;
  int lfd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
  std::vector<RawRequest> seen_;
};

// An honest desktop API for the recovery pass: wants `wanted`, keeps what
// it is sent, completes a file once it holds `sizes[path]` bytes.
struct Honest {
  std::vector<std::string> wanted;
  std::map<std::string, int64_t> sizes;
  int64_t chunk = 65536;
  std::mutex mu;
  std::map<std::string, std::string> held;

  RawServer::Then operator()(Conn& c, const RawRequest& r) {
    std::string body = c.body(r);
    if (r.path() == "/api/desktop/manifest") {
      std::string list;
      for (auto& w : wanted) list += (list.empty() ? "\"" : ",\"") + w + "\"";
      c.send(reply(200, R"({"wanted":[)" + list + R"(],"chunk_bytes":)" + std::to_string(chunk) +
                            R"(,"note":"tamam"})"));
    } else if (r.path() == "/api/desktop/files") {
      std::scoped_lock l(mu);
      std::string p = r.param("path");
      std::string& h = held[p];
      h.resize(static_cast<size_t>(std::stoll(r.param("offset"))));
      h += body;
      bool complete = static_cast<int64_t>(h.size()) == sizes[p];
      c.send(reply(200, R"({"received":)" + std::to_string(h.size()) + R"(,"complete":)" +
                            (complete ? "true" : "false") + "}"));
    } else {
      c.send(reply(200, "{}"));
    }
    return RawServer::Then::Keep;
  }
};

// --- The fixture -------------------------------------------------------------

struct Outcome {
  Result result;
  Error err;
};

class FaultTest : public ::testing::Test {
 protected:
  FaultTest() {
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
    writeSettled(dir.sub("books/a.bin"), big);
    writeSettled(dir.sub("books/b.txt"), "hesap;borc\n100;5\n");
    agent.ConfigPath = dir.sub("cfg/desktop.json");
    agent.Refresh = std::chrono::seconds(600);
    agent.HTTP = newCurlClient({std::chrono::milliseconds(1500), ""});
    agent.Logf = [this](const std::string& line) {
      std::scoped_lock l(mu);
      logs.push_back(line);
    };
    agent.OnResult = [this](const Folder&, const Result& r, const Error& e) {
      std::scoped_lock l(mu);
      outcomes.push_back({r, e});
    };
  }

  // Stores the folder as paired with `server`, with a state file from an
  // earlier pass, and remembers both files as they are.
  void pairWith(const std::string& server) {
    folder = Folder{"5b1f0c2e-8d3a-4c6b-9e7f-0a1b2c3d4e5f",
                    dir.sub("books"),
                    "books",
                    server,
                    kToken,
                    "Demo A.Ş.",
                    false};
    Error err = agent.updateConfig([&](Config& c) {
      c.Server = server;
      c.upsert(folder);
      return Error{};
    });
    ASSERT_OK(err);
    FolderState s;
    s.Files["eski.txt"] =
        FileState{4, 1'700'000'000'000'000'000, Md5Sum::parse(std::string(32, 'e'))};
    s.Digest = std::string(40, 'd');
    s.SentAt = Time::fromUnixNanos(1'700'000'000'000'000'000, 10800);
    s.Note = "önceki not";
    s.LastRun = s.SentAt;
    err = writeState(stateFile(), s);
    ASSERT_OK(err);
    before = files();
    outcomes.clear();
    logs.clear();
  }
  std::string stateFile() const { return statePath(agent.ConfigPath, folder.ID); }
  std::pair<std::string, std::string> files() const {
    return {readFile(agent.ConfigPath), readFile(stateFile())};
  }
  Outcome pass() {
    Error err = agent.Once();
    EXPECT_OK(err);
    std::scoped_lock l(mu);
    EXPECT_EQ(outcomes.size(), 1u);
    return outcomes.empty() ? Outcome{} : outcomes.back();
  }
  // Neither file kept a temporary beside it.
  void expectNoTemporaries() {
    for (auto& e : std::filesystem::directory_iterator(dir.sub("cfg"))) {
      EXPECT_THAT(e.path().filename().string(), ::testing::Not(HasSubstr(".tmp")));
    }
  }

  TempDir dir;
  std::string big = std::string(300'000, '\0');
  Agent agent;
  Folder folder;
  std::pair<std::string, std::string> before;
  std::mutex mu;
  std::vector<std::string> logs;
  std::vector<Outcome> outcomes;
};

using Then = RawServer::Then;

// Faults at the manifest: the pass reports the error for the folder and both
// files stay byte for byte as they were.
TEST_F(FaultTest, ManifestFaultsEndInTheirErrorAndKeepBothFiles) {
  const std::string huge = R"({"wanted":[")" + std::string(2 << 20, 'x') + R"("]})";
  struct Case {
    const char* name;
    RawServer::Handler handler;
    std::function<void(const std::string& url, const std::string& err)> check;
  };
  auto after = [](const std::string& url) { return "Post \"" + url + "/api/desktop/manifest\": "; };
  std::vector<Case> cases = {
      {"no answer until the time limit", [](Conn&, const RawRequest&) { return Then::Hang; },
       [&](const std::string& url, const std::string& err) {
         EXPECT_THAT(err, HasSubstr(after(url)));
         EXPECT_THAT(err, HasSubstr("timed out"));
         EXPECT_THAT(err, StartsWith("Kavra sunucusu zamanında yanıt vermedi: "));
       }},
      {"reset before any reply",
       [](Conn& c, const RawRequest& r) {
         c.body(r);
         return Then::Reset;
       },
       [&](const std::string& url, const std::string& err) {
         EXPECT_THAT(err, HasSubstr(after(url)));
       }},
      {"truncated body",
       [](Conn& c, const RawRequest& r) {
         c.body(r);
         c.send(
             "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 200\r\n\r\n"
             R"({"wanted":["a.b)");
         return Then::Close;
       },
       [&](const std::string& url, const std::string& err) {
         EXPECT_THAT(err, HasSubstr(after(url)));
       }},
      {"body over 1 MiB",
       [&](Conn& c, const RawRequest& r) {
         c.body(r);
         c.send(reply(200, huge));
         return Then::Keep;
       },
       [](const std::string&, const std::string& err) {
         EXPECT_THAT(err, StartsWith("Kavra'nın cevabı okunamadı: "));
       }},
      {"HTML error page",
       [](Conn& c, const RawRequest& r) {
         c.body(r);
         c.send(reply(502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "", "text/html"));
         return Then::Keep;
       },
       [](const std::string&, const std::string& err) { EXPECT_EQ(err, "Kavra 502 döndü"); }},
      {"500 with a message",
       [](Conn& c, const RawRequest& r) {
         c.body(r);
         c.send(reply(500, R"({"message":"bakım çalışması var"})"));
         return Then::Keep;
       },
       [](const std::string&, const std::string& err) { EXPECT_EQ(err, "bakım çalışması var"); }},
      {"500 without a message",
       [](Conn& c, const RawRequest& r) {
         c.body(r);
         c.send(reply(500, R"({"error":"x"})"));
         return Then::Keep;
       },
       [](const std::string&, const std::string& err) { EXPECT_EQ(err, "Kavra 500 döndü"); }},
      {"success that is not JSON",
       [](Conn& c, const RawRequest& r) {
         c.body(r);
         c.send(reply(200, "<html>ok</html>", "", "text/html"));
         return Then::Keep;
       },
       [](const std::string&, const std::string& err) {
         EXPECT_THAT(err, StartsWith("Kavra'nın cevabı okunamadı: "));
       }},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    RawServer server(tc.handler);
    pairWith(server.url());
    Outcome o = pass();
    ASSERT_TRUE(o.err);
    tc.check(server.url(), o.err.text());
    EXPECT_FALSE(o.result.Sent);
    EXPECT_THAT(o.err.text(), ::testing::Not(HasSubstr(kToken)));
    EXPECT_EQ(files(), before);
    EXPECT_FALSE(loadConfig(agent.ConfigPath).value.folders().at(0).Revoked);
  }
}

// A redirect to another host: the request may follow, the token never does.
TEST_F(FaultTest, RedirectToAnotherHostNeverCarriesTheToken) {
  RawServer other([](Conn& c, const RawRequest& r) {
    c.body(r);
    c.send(reply(500, R"({"message":"başka sunucu"})"));
    return Then::Keep;
  });
  RawServer server([&](Conn& c, const RawRequest& r) {
    c.body(r);
    c.send(reply(307, "", "Location: " + other.url("localhost") + "/elsewhere\r\n"));
    return Then::Keep;
  });
  pairWith(server.url());
  Outcome o = pass();
  ASSERT_TRUE(o.err);
  ASSERT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(server.seen()[0].header("Authorization"), std::string("Bearer ") + kToken);
  for (auto& r : other.seen()) {
    SCOPED_TRACE(r.target);
    EXPECT_FALSE(r.has("Authorization"));
    EXPECT_THAT(r.head, ::testing::Not(HasSubstr(kToken)));
  }
  EXPECT_EQ(files(), before);
}

// A connection reset in the middle of a chunk fails that file only; the pass
// records the retry, and the next pass sends the whole file.
TEST_F(FaultTest, ResetInTheMiddleOfAChunkIsRetriedByTheNextPass) {
  Honest honest;
  honest.wanted = {"a.bin", "b.txt"};
  honest.sizes = {{"a.bin", static_cast<int64_t>(big.size())}, {"b.txt", 17}};
  std::atomic<bool> broken{true};
  RawServer server([&](Conn& c, const RawRequest& r) {
    if (broken && r.path() == "/api/desktop/files" && r.param("path") == "a.bin" &&
        r.param("offset") == "65536") {
      c.body(r, 1000);  // part of the second chunk, then the line drops
      return Then::Reset;
    }
    return honest(c, r);
  });
  pairWith(server.url());
  Outcome o = pass();
  EXPECT_OK(o.err);
  EXPECT_EQ(o.result.Uploaded, 1);
  EXPECT_EQ(o.result.Failed, 1);
  {
    std::scoped_lock l(mu);
    ASSERT_GE(logs.size(), 2u);
    EXPECT_THAT(logs[0], StartsWith("books · a.bin: Kavra sunucusuyla bağlantı yarıda koptu. "));
    EXPECT_THAT(logs[0], HasSubstr("(ayrıntı: Put \"" + server.url()));
    EXPECT_EQ(logs[1], "books: 2 dosya istendi, 1 gönderildi, 1 gönderilemedi");
  }
  EXPECT_EQ(readFile(agent.ConfigPath), before.first);
  FolderState s = loadState(stateFile());
  EXPECT_TRUE(s.Retry);
  EXPECT_EQ(s.Files.size(), 2u);

  broken = false;
  outcomes.clear();
  o = pass();
  EXPECT_OK(o.err);
  EXPECT_EQ(o.result.Uploaded, 2);
  EXPECT_EQ(honest.held["a.bin"], big);
  EXPECT_EQ(readFile(agent.ConfigPath), before.first);
  expectNoTemporaries();
}

// The server names paths outside the folder, and the folder itself changes
// under the pass: a file and a subfolder become links to outside. Nothing
// outside the folder is ever read.
TEST_F(FaultTest, NothingOutsideTheFolderIsEverOpened) {
  const std::string secret = "GİZLİ-DIŞARIDAKİ-DOSYA";
  writeSettled(dir.sub("outside.txt"), secret);
  writeSettled(dir.sub("outdir/c.txt"), secret);
  writeSettled(dir.sub("books/sub/c.txt"), "iç dosya");
  Honest honest;
  honest.sizes = {{"a.bin", static_cast<int64_t>(big.size())}, {"sub/c.txt", 10}};
  honest.wanted = {"../outside.txt",
                   "/etc/passwd",
                   dir.sub("outside.txt"),
                   "sub/../../outside.txt",
                   "./b.txt",
                   "",
                   "a.bin",
                   "sub/c.txt"};
  RawServer server([&](Conn& c, const RawRequest& r) {
    if (r.path() == "/api/desktop/manifest") {
      // Between the scan and the uploads, swap a file and a folder for links.
      std::filesystem::remove(dir.sub("books/a.bin"));
      std::filesystem::create_symlink(dir.sub("outside.txt"), dir.sub("books/a.bin"));
      std::filesystem::remove_all(dir.sub("books/sub"));
      std::filesystem::create_directory_symlink(dir.sub("outdir"), dir.sub("books/sub"));
    }
    return honest(c, r);
  });
  pairWith(server.url());
  Outcome o = pass();
  EXPECT_OK(o.err);
  EXPECT_EQ(o.result.Wanted, 8);
  EXPECT_EQ(o.result.Uploaded, 0);
  EXPECT_EQ(o.result.Failed, 2);  // only the two paths of the manifest were tried
  for (auto& r : server.seen()) {
    if (r.path() != "/api/desktop/files") continue;
    EXPECT_THAT(r.param("path"), ::testing::AnyOf("a.bin", "sub%2Fc.txt"));
  }
  for (auto& [path, bytes] : honest.held) {
    SCOPED_TRACE(path);
    EXPECT_THAT(bytes, ::testing::Not(HasSubstr("GİZLİ")));
  }
  EXPECT_EQ(readFile(agent.ConfigPath), before.first);
}

// Regression: a 409 whose "received" was the most negative offset made the
// byte counts of the next chunk overflow. The file now fails for this pass.
TEST_F(FaultTest, NegativeOffsetAfterA409FailsTheFileWithoutOverflow) {
  Honest honest;
  honest.wanted = {"b.txt"};
  honest.sizes = {{"b.txt", 17}};
  RawServer server([&](Conn& c, const RawRequest& r) {
    if (r.path() == "/api/desktop/files") {
      c.body(r);
      c.send(reply(409, R"({"received":-9223372036854775808})"));
      return Then::Keep;
    }
    return honest(c, r);
  });
  pairWith(server.url());
  Outcome o = pass();
  EXPECT_OK(o.err);
  EXPECT_EQ(o.result.Failed, 1);
  std::scoped_lock l(mu);
  EXPECT_THAT(
      logs, ::testing::Contains("books · b.txt: b.txt: dosya gönderilirken değişti; sonraki turda "
                                "yeniden gönderilecek"));
  EXPECT_EQ(readFile(agent.ConfigPath), before.first);
  EXPECT_TRUE(loadState(stateFile()).Retry);
}

// --- Disk faults ---------------------------------------------------------------

// Runs the real program with no room to write any file: SIGXFSZ ignored and
// the file-size limit at 0, so every write fails with "file too large". Its
// output goes through a pipe to a process without the limit.
testing::ProcessResult runWithFullDisk(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {
      "/bin/bash", "-c",
      "set -o pipefail; { trap '' XFSZ; ulimit -f 0; exec \"$@\"; } 2>&1 | cat >&2", "bash",
      KAVRA_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::runProcess(argv);
}

TEST_F(FaultTest, FullDiskKeepsConfigurationAndStateAndTheNextPassRecovers) {
  testing::DevServerFixture srv;
  const std::string cfg = agent.ConfigPath;

  // A first connection that cannot be stored: the server paired, nothing on disk.
  auto r = runWithFullDisk({"connect", "--config", cfg, "--server", srv.url(), "--code",
                            srv.issueCode(), "--folder", dir.sub("books")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("too large"));
  EXPECT_FALSE(std::filesystem::exists(cfg));
  EXPECT_FALSE(std::filesystem::exists(dir.sub("cfg")) &&
               !std::filesystem::is_empty(dir.sub("cfg")));

  r = testing::runProcess({KAVRA_BINARY, "connect", "--config", cfg, "--server", srv.url(),
                           "--code", srv.issueCode(), "--folder", dir.sub("books")});
  ASSERT_EQ(r.status, 0) << r.err;
  r = testing::runProcess({KAVRA_BINARY, "once", "--config", cfg});
  ASSERT_EQ(r.status, 0) << r.err;
  Config c = loadConfig(cfg).value;
  ASSERT_EQ(c.folders().size(), 1u);
  folder = c.folders()[0];
  before = files();

  // A change that is uploaded but whose state cannot be written.
  writeSettled(dir.sub("books/yeni.txt"), "yeni dosya");
  r = runWithFullDisk({"once", "--config", cfg});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("books: "));
  EXPECT_THAT(r.err, HasSubstr("too large"));
  // One cause, one line: the history that failed too is not told besides.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(files(), before);
  expectNoTemporaries();
  // A second connection with the disk full leaves the stored one as it was.
  r = runWithFullDisk({"connect", "--config", cfg, "--server", srv.url(), "--code", srv.issueCode(),
                       "--folder", dir.sub("books")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(files(), before);

  // Room again: the next pass sends what the failed one could not record.
  r = testing::runProcess({KAVRA_BINARY, "once", "--config", cfg});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("too large")));
  EXPECT_EQ(srv.stored(folder.ID, "yeni.txt"), "yeni dosya");
  EXPECT_EQ(loadState(stateFile()).Files.count("yeni.txt"), 1u);
  EXPECT_EQ(readFile(cfg), before.first);
}

// A history that cannot be written never stops a pass; a good pass tells it
// once per process.
TEST_F(FaultTest, AHistoryThatCannotBeWrittenIsToldOnceByAGoodPass) {
  testing::DevServerFixture srv;
  auto ok = agent.Connect(srv.url(), srv.issueCode(), dir.sub("books"));
  ASSERT_OK(ok.err);
  folder = ok.value;
  std::filesystem::create_directories(folderFilePath(agent.ConfigPath, kHistoryFile, folder.ID) +
                                      "/inside");
  for (int i = 0; i < 2; ++i) {
    writeSettled(dir.sub("books/yeni-" + std::to_string(i) + ".txt"), "yeni");
    {
      std::scoped_lock l(mu);
      outcomes.clear();
    }
    Outcome o = pass();
    ASSERT_OK(o.err);
    EXPECT_TRUE(o.result.Sent);
  }
  std::scoped_lock l(mu);
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                          [](const std::string& line) {
                            return line.find("teslim geçmişi yazılamadı") != std::string::npos;
                          }),
            1)
      << ::testing::PrintToString(logs);
}

// A configuration folder that cannot hold files (a file stands where the
// folder should be) and a state file that cannot be replaced (a folder stands
// in its place): the errors are reported, nothing is half-written, and once
// the obstacle is gone the next pass completes.
TEST_F(FaultTest, ConfigurationFolderOrStateFileThatCannotBeWritten) {
  testing::DevServerFixture srv;
  Agent blocked;
  blocked.ConfigPath = dir.sub("blocker/desktop.json");
  writeSettled(dir.sub("blocker"), "not a folder");
  auto f = blocked.Connect(srv.url(), srv.issueCode(), dir.sub("books"));
  ASSERT_THAT(f, HasError("not a directory"));
  EXPECT_EQ(blocked.Once().text(), f.err.text());
  EXPECT_EQ(readFile(dir.sub("blocker")), "not a folder");

  auto ok = agent.Connect(srv.url(), srv.issueCode(), dir.sub("books"));
  ASSERT_OK(ok.err);
  folder = ok.value;
  std::filesystem::create_directories(stateFile() + "/inside");
  std::string config = readFile(agent.ConfigPath);
  Outcome o = pass();
  ASSERT_TRUE(o.err);
  EXPECT_EQ(o.result.Uploaded, 2);
  EXPECT_TRUE(std::filesystem::is_directory(stateFile()));
  EXPECT_EQ(readFile(agent.ConfigPath), config);
  expectNoTemporaries();

  std::filesystem::remove_all(stateFile());
  outcomes.clear();
  o = pass();
  EXPECT_OK(o.err);
  EXPECT_TRUE(o.result.Sent);
  EXPECT_EQ(loadState(stateFile()).Files.size(), 2u);
}

// Files that vanish, shrink or grow between the scan and their upload: the
// pass goes on, and after the next pass the server holds every file as it
// now is.
TEST_F(FaultTest, FilesChangingBetweenScanAndUploadAreSentWholeByTheNextPass) {
  testing::DevServerFixture srv(testing::DevServerFixture::Options{4096, "not"});
  writeSettled(dir.sub("books/kucuk.txt"), std::string(10000, 'k'));
  writeSettled(dir.sub("books/buyuk.txt"), std::string(5000, 'g'));
  writeSettled(dir.sub("books/gider.txt"), "silinecek");
  std::atomic<bool> changeOnce{true};
  srv.setHook([&](const DevRequest& r) -> std::optional<DevReply> {
    if (r.path == "/api/desktop/manifest" && changeOnce.exchange(false)) {
      writeSettled(dir.sub("books/kucuk.txt"), std::string(3000, 'K'));
      writeSettled(dir.sub("books/buyuk.txt"), std::string(9000, 'G'));
      std::filesystem::remove(dir.sub("books/gider.txt"));
    }
    return std::nullopt;
  });
  auto f = agent.Connect(srv.url(), srv.issueCode(), dir.sub("books"));
  ASSERT_OK(f.err);
  folder = f.value;
  Outcome o = pass();
  EXPECT_OK(o.err);
  EXPECT_EQ(o.result.Wanted, 5);
  EXPECT_GE(o.result.Failed, 2);  // the vanished and the shrunk file at least
  EXPECT_TRUE(loadState(stateFile()).Retry);

  outcomes.clear();
  o = pass();
  EXPECT_OK(o.err);
  EXPECT_EQ(o.result.Failed, 0);
  EXPECT_EQ(srv.stored(folder.ID, "kucuk.txt"), std::string(3000, 'K'));
  EXPECT_EQ(srv.stored(folder.ID, "buyuk.txt"), std::string(9000, 'G'));
  EXPECT_EQ(srv.stored(folder.ID, "a.bin"), big);
  FolderState s = loadState(stateFile());
  EXPECT_EQ(s.Files.count("gider.txt"), 0u);
  EXPECT_EQ(s.Files.size(), 4u);
}

// Things in the folder that are not plain files (a named pipe, a socket, a
// dangling link) and a state file cut short by hand: the pass neither hangs
// nor fails, hashes everything again and writes a whole state file.
TEST_F(FaultTest, OddFolderEntriesAndATruncatedStateFile) {
  testing::DevServerFixture srv;
  ASSERT_EQ(::mkfifo(dir.sub("books/boru").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.sub("yok"), dir.sub("books/kopuk"));
  auto f = agent.Connect(srv.url(), srv.issueCode(), dir.sub("books"));
  ASSERT_OK(f.err);
  folder = f.value;
  Outcome o = pass();
  ASSERT_OK(o.err);
  EXPECT_EQ(o.result.Uploaded, 2);
  outcomes.clear();
  (void)pass();  // the retry after uploads; nothing left to send

  std::string whole = readFile(stateFile());
  for (size_t cut : {whole.size() / 2, size_t{1}, size_t{0}}) {
    SCOPED_TRACE(cut);
    writeSettled(stateFile(), whole.substr(0, cut));
    srv.clearRequests();
    outcomes.clear();
    o = pass();
    ASSERT_OK(o.err);
    EXPECT_TRUE(o.result.Sent);  // the digest was lost with the file
    EXPECT_EQ(o.result.Uploaded, 0);
    EXPECT_EQ(srv.requestsTo("PUT", "/api/desktop/files").size(), 0u);
    auto s = readFile(stateFile());
    FolderState back = loadState(stateFile());
    EXPECT_EQ(back.Files.size(), 2u);
    EXPECT_EQ(encodeState(back), s);
  }
}

// A subfolder that cannot be read. Root reads everything, so this runs only
// for other users.
TEST_F(FaultTest, UnreadableSubfolderDoesNotStopTheOthers) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  testing::DevServerFixture srv;
  writeSettled(dir.sub("books/kapali/gizli.txt"), "x");
  ::chmod(dir.sub("books/kapali").c_str(), 0);
  auto f = agent.Connect(srv.url(), srv.issueCode(), dir.sub("books"));
  ASSERT_OK(f.err);
  folder = f.value;
  Outcome o = pass();
  ::chmod(dir.sub("books/kapali").c_str(), 0700);
  if (o.err) {
    EXPECT_THAT(o.err.text(), StartsWith("klasör okunamadı: "));
    EXPECT_FALSE(std::filesystem::exists(stateFile()));
  } else {
    EXPECT_EQ(srv.stored(folder.ID, "b.txt"), "hesap;borc\n100;5\n");
  }
}

}  // namespace
}  // namespace kavra
