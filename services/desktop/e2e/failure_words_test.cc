// One failure, one story: the real binary's `once`, `doctor` and
// `status --json` say the same sentence and the same advice for a proxy that
// is down, one that refuses the password and one that inspects TLS, all on
// 127.0.0.1.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/jsonread.h"
#include "testing/cli_fixture.h"
#include "testing/process.h"
#include "testing/tempdir.h"
#include "testing/tls_cert.h"

namespace kavra {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds local network faults and runs the real program against them, checking that three commands
// report each fault in the same words. The first two faults need only a closed port and a proxy
// that refuses; the third sends the program through a tunnelling proxy to a TLS server with its
// own certificate. For each case the test sets the proxy, takes the sentence and advice from
// `doctor`, then looks for that text in the output of `once` and in the folder's status. The
// socket helpers return -1 on failure, and the servers run on threads that their destructors stop
// and join.
int listenOn(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in `a` is still zero, so the kernel picks a free one and getsockname reads it back.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// A port on 127.0.0.1 that nothing listens on: a proxy that is down.
int closedPort() {
  int port = 0;
  const int fd = listenOn(&port);
  // If listening failed, `port` is still 0, which the test rejects before it uses the value.
  if (fd >= 0) ::close(fd);
  return port;
}

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One send may take only part of the data, so the rest is sent in turn. MSG_NOSIGNAL turns a
// closed peer into an error instead of a SIGPIPE that would end the test process.
void sendAll(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// A small HTTP proxy on 127.0.0.1. Refusing: every request is answered 407
// whatever credentials it carries. Otherwise each CONNECT is tunnelled to
// `tunnelPort` on 127.0.0.1, as a proxy that opens the connection itself.
class TestProxy {
 public:
  explicit TestProxy(bool refusing, int tunnelPort = 0)
      : refusing_(refusing), tunnelPort_(tunnelPort) {
    fd_ = listenOn(&port_);
    // Started in the constructor's body, when the mutex and vectors declared after the thread
    // already exist.
    accepter_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::lock_guard<std::mutex> lock(mu_);
        open_.push_back(c);
        workers_.emplace_back([this, c] { serve(c); });
      }
    });
  }
  ~TestProxy() {
    ::shutdown(fd_, SHUT_RDWR);
    // Once the accepter has ended, `open_` and `workers_` can no longer grow. Shutting the
    // connections down then wakes workers blocked in recv or poll. Descriptors are closed only
    // after the joins, so no worker can touch a number that has been reused. Workers never take
    // `mu_`, so joining them under the lock cannot deadlock.
    accepter_.join();
    ::close(fd_);
    std::lock_guard<std::mutex> lock(mu_);
    for (int c : open_) ::shutdown(c, SHUT_RDWR);
    for (std::thread& t : workers_) t.join();
    for (int c : open_) ::close(c);
  }
  int port() const { return port_; }

 private:
  void serve(int c) {
    // The request's head, up to its blank line.
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    // rfind with position 0 tests only the start of the head.
    if (refusing_ || head.rfind("CONNECT ", 0) != 0) {
      sendAll(c, refusing_
                     ? "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: "
                       "Basic realm=\"ofis\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                     : "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      ::shutdown(c, SHUT_WR);
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      return;
    }
    // The host named in the CONNECT line is ignored; the tunnel always ends at `tunnelPort_`.
    const int up = connectTo(tunnelPort_);
    if (up < 0) return;
    sendAll(c, "HTTP/1.1 200 Connection established\r\n\r\n");
    pollfd fds[2] = {{c, POLLIN, 0}, {up, POLLIN, 0}};
    for (;;) {
      // There is no time limit: the loop ends when either side closes or the destructor shuts the
      // client's socket down.
      if (::poll(fds, 2, -1) <= 0) break;
      bool done = false;
      for (int i = 0; i < 2 && !done; ++i) {
        // A hang-up also sets revents, so recv runs, returns 0 and ends the tunnel.
        if (fds[i].revents == 0) continue;
        const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        if (n <= 0) {
          done = true;
        } else {
          // Index 1 - i is the other end: bytes from the client (0) go to the server (1), and
          // back.
          sendAll(fds[1 - i].fd, std::string_view(buf, static_cast<size_t>(n)));
        }
      }
      if (done) break;
    }
    ::close(up);
  }

  const bool refusing_;
  const int tunnelPort_;
  int fd_ = -1;
  int port_ = 0;
  std::thread accepter_;
  std::mutex mu_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
};

// A TLS server on 127.0.0.1 with an authority of its own, which this
// computer does not trust.
class OwnAuthorityServer {
 public:
  explicit OwnAuthorityServer(const testing::TlsCert& cert)
      : svr_(cert.certPath.c_str(), cert.keyPath.c_str()) {
    svr_.Post(".*", [](const httplib::Request&, httplib::Response& res) {
      res.status = 401;
      res.set_content("{}", "application/json");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    // Binding comes first so that the port is known; listen_after_bind then holds this thread
    // until stop().
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~OwnAuthorityServer() {
    svr_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::SSLServer svr_;
  int port_ = 0;
  std::thread thread_;
};

class FailureWords : public testing::ConnectedCli {
 protected:
  // A failed ASSERT here leaves only this helper, and the test goes on.
  void useProxy(int port) {
    testing::ProcessResult r = kavra({"proxy", "set", "http://127.0.0.1:" + std::to_string(port)});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void moveServerTo(const std::string& address) {
    std::string cfg = testing::readFile(configPath());
    const std::string old = server.url();
    for (size_t at = cfg.find(old); at != std::string::npos; at = cfg.find(old, at + 1)) {
      cfg.replace(at, old.size(), address);
    }
    testing::writeFile(configPath(), cfg);
  }
  std::string lastErrorText() {
    testing::ProcessResult r = kavra({"status", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    simdjson::dom::parser parser;
    auto doc = parseJson(parser, r.out);
    std::string_view text;
    if (doc.err || doc.value["folders"].at(0)["last_error_text"].get(text) != simdjson::SUCCESS) {
      ADD_FAILURE() << r.out;
      return "";
    }
    // The view points into the parser's memory, so the text is copied before the parser is
    // destroyed.
    return std::string(text);
  }
};

TEST_F(FailureWords, OnceDoctorAndStatusSayTheSameOfEachProxyFault) {
  testing::TempDir certs;
  const testing::TlsCert cert = testing::makeTlsCert(certs.path());
  OwnAuthorityServer office(cert);
  TestProxy refusing(true);
  // Declared after `office`, so it is destroyed first, while the tunnel's target still exists.
  TestProxy inspecting(false, office.port());
  const int down = closedPort();
  ASSERT_NE(down, 0);
  struct Case {
    const char* name;
    int proxy;
    bool password;      // credentials given for the proxy
    bool tls;           // the server is the one with its own authority
    std::string words;  // what the sentence or advice must say
  };
  // The TLS case must stay last: it rewrites the server address in the configuration, and nothing
  // puts it back.
  const Case cases[] = {
      {"proxy down", down, false, false,
       "vekil sunucuya (proxy) bağlanılamadı: http://127.0.0.1:" + std::to_string(down) +
           " (ayar)"},
      {"wrong password", refusing.port(), true, false,
       "kullanıcı adını ya da parolayı kabul etmedi"},
      {"TLS inspected", inspecting.port(), false, true, "kavra-desktop proxy ca DOSYA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useProxy(c.proxy);
    // The password file is written or removed in each case, so the second case's credentials do
    // not reach the third.
    if (c.password) {
      testing::writeFile(dir.sub("cfg/proxy-auth.json"),
                         R"({"user": "ali", "password": "yanlis-parola"})");
      ::chmod(dir.sub("cfg/proxy-auth.json").c_str(), 0600);
    } else {
      ::unlink(dir.sub("cfg/proxy-auth.json").c_str());
    }
    if (c.tls) moveServerTo("https://127.0.0.1:" + std::to_string(office.port()));

    testing::ProcessResult doc = kavra({"doctor"});
    EXPECT_EQ(doc.status, 1) << doc.out;
    // doctor's line: "[hata] server: SENTENCE (ayrıntı: …)", then its advice.
    const size_t at = doc.out.find(c.tls ? "[hata] https://" : "[hata] http://");
    ASSERT_NE(at, std::string::npos) << doc.out;
    const size_t from = doc.out.find(": ", doc.out.find("//", at)) + 2;
    const std::string sentence = doc.out.substr(from, doc.out.find(" (ayrıntı: ", from) - from);
    const size_t arrow = doc.out.find("→ ", from);
    ASSERT_NE(arrow, std::string::npos) << doc.out;
    // "→ " takes four bytes in UTF-8, three for the arrow and one for the space. With the arrow at
    // 100 and the line's end at 150, the advice is the 46 bytes from 104.
    std::string advice = doc.out.substr(arrow + 4, doc.out.find('\n', arrow) - arrow - 4);
    ASSERT_EQ(advice.back(), '.') << advice;
    // The full stop goes because the card may end with the bare advice.
    advice.pop_back();
    EXPECT_THAT(sentence + ". " + advice, HasSubstr(c.words)) << doc.out;

    testing::ProcessResult once = kavra({"once"});
    // Unlike `doctor`, which exits with 1, `once` exits with 0 and tells the fault on stderr.
    EXPECT_EQ(once.status, 0) << once.err;
    EXPECT_THAT(once.err, HasSubstr(sentence + ". " + advice)) << once.err << "\n" << doc.out;

    // The card's text: the same whole sentence and advice, nothing cut.
    const std::string card = lastErrorText();
    EXPECT_THAT(card, HasSubstr(sentence + ". " + advice)) << card;
    EXPECT_TRUE(card.ends_with(advice) || card.ends_with("Sonraki turda yeniden denenecek"))
        << card;
    EXPECT_THAT(card, Not(HasSubstr("ayrıntı")));
    for (const std::string& text : {once.err, doc.out, card}) {
      EXPECT_THAT(text, Not(HasSubstr("yanlis-parola")));
    }
  }
}

}  // namespace
}  // namespace kavra
