// The real binary's `doctor` against real servers on 127.0.0.1 and real
// folders: each fault found and named, and nothing sent with a token.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <thread>

#include "testing/devserver_fixture.h"
#include "testing/process.h"
#include "testing/tempdir.h"
#include "testing/tls_cert.h"

namespace kavra {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProcessResult;
using testing::TempDir;

// configure() writes this into the configuration, and the tests then search output and request
// headers for it. It has to stay a string that no path or message would contain by chance, or the
// negative checks would fail for the wrong reason.
constexpr const char* kToken = "gizli-anahtar-7f3a";

// A server on 127.0.0.1 answering every request with `status`, a JSON
// message and, when given, a Date header of its own.
class Peer {
 public:
  // Once the constructor returns, the server is accepting connections and port() is final. `tls`
  // is only read here, for the paths of its two files; without it the peer speaks plain HTTP.
  Peer(int status, std::string date = "", const testing::TlsCert* tls = nullptr) {
    if (tls) {
      svr_ = std::make_unique<httplib::SSLServer>(tls->certPath.c_str(), tls->keyPath.c_str());
    } else {
      svr_ = std::make_unique<httplib::Server>();
    }
    // Captured by value: the handler runs on the server's threads long after the constructor's
    // arguments are gone.
    auto route = [status, date](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      if (!date.empty()) res.set_header("Date", date);
      res.set_content(R"({"message":"bağlantı geçersiz"})", "application/json");
    };
    svr_->Get(".*", route).Post(".*", route);
    // Port chosen by the system, so peers living side by side do not collide. Binding comes before
    // the thread starts, so port_ is set before anyone reads it.
    port_ = svr_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_->listen_after_bind(); });
    while (!svr_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Peer() {
    // stop() makes the blocking listen call return, and only then can join() finish. stop() acts
    // only on a running server, which is why the constructor waits for is_running(): a peer
    // destroyed at once would otherwise hang in join().
    svr_->stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  std::unique_ptr<httplib::Server> svr_;
  int port_ = 0;
  std::thread thread_;
};

// Formats `t` the way an HTTP Date header wants it, always in GMT: 0 gives "Thu, 01 Jan 1970
// 00:00:00 GMT". That is 29 characters, well within the buffer.
std::string httpDate(time_t t) {
  char buf[64];
  struct tm tm {};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Each test gets a fresh directory holding an empty folder Muhasebe. A test calls configure()
// first, then changes modes or adds files beside the configuration, then runs doctor(), which
// reads whatever is there at that moment.
class Doctor : public ::testing::Test {
 protected:
  Doctor() { ::mkdir(dir.sub("Muhasebe").c_str(), 0700); }

  // A configuration of one folder on `server`, owner-only.
  void configure(const std::string& server, const std::string& folder) {
    ::mkdir(dir.sub("cfg").c_str(), 0700);
    // Both arguments go into the JSON unescaped, so neither may hold a quote or a backslash.
    // Calling again replaces the file and restores mode 0600, which the tests looping over cases
    // rely on.
    testing::writeFile(dir.sub("cfg/desktop.json"),
                       "{\n  \"server\": \"" + server +
                           "\",\n  \"folders\": [\n    {\n"
                           "      \"id\": \"11111111-1111-4111-8111-111111111111\",\n"
                           "      \"path\": \"" +
                           folder + "\",\n      \"name\": \"Muhasebe\",\n      \"server\": \"" +
                           server + "\",\n      \"token\": \"" + kToken +
                           "\",\n      \"company\": \"Demo A.Ş.\"\n    }\n  ]\n}");
    ::chmod(dir.sub("cfg/desktop.json").c_str(), 0600);
  }
  // `before` is placed ahead of the binary, so a wrapping command can start it; empty, the binary
  // runs directly.
  ProcessResult doctor(std::vector<std::string> before = {}, bool json = false) {
    std::vector<std::string> argv = std::move(before);
    argv.insert(argv.end(), {KAVRA_BINARY, "doctor", "--config", dir.sub("cfg/desktop.json")});
    if (json) argv.push_back("--json");
    return testing::runProcess(argv, {{{"TZ", "UTC"}}, {"https_proxy", "HTTPS_PROXY"}, ""});
  }

  TempDir dir;
};

TEST_F(Doctor, AHealthyServerAndFolderPassEveryCheck) {
  testing::DevServerFixture server;
  configure(server.url(), dir.sub("Muhasebe"));
  ProcessResult r = doctor();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("[tamam] Yapılandırma:"));
  EXPECT_THAT(r.out, HasSubstr("[tamam] " + dir.sub("Muhasebe") + ": klasör var ve okunuyor"));
  EXPECT_THAT(r.out, HasSubstr("sunucu Kavra gibi yanıt veriyor"));
  // Rules out failures only: a warning would pass here, as it also leaves the exit status at 0.
  EXPECT_THAT(r.out, Not(HasSubstr("[hata]")));
  // Nothing the server saw carried the token, and nothing was sent to it.
  for (const auto& req : server.requests()) {
    EXPECT_THAT(req.header("Authorization"), Not(HasSubstr(kToken)));
    EXPECT_NE(req.path, "/api/desktop/manifest");
  }
  EXPECT_THAT(r.out, Not(HasSubstr(kToken)));
  ProcessResult j = doctor({}, true);
  EXPECT_EQ(j.status, 0);
  // Matched as raw text, so the order of the keys counts, and the first check listed has to be an
  // "ok" one.
  EXPECT_THAT(j.out, HasSubstr("{\"failed\":false,\"checks\":[{\"level\":\"ok\""));
}

TEST_F(Doctor, EachServerFaultIsFoundAndNamed) {
  TempDir certs;
  testing::TlsCert cert = testing::makeTlsCert(certs.path());
  int closed;
  {
    // Stopped at the end of this block, which leaves the number of a port where nobody listens any
    // more: a connection there is refused.
    Peer gone(401);
    closed = gone.port();
  }
  // Speaks plain HTTP, but its case below addresses it with https, so the TLS handshake meets a
  // server that does not know TLS.
  Peer plain(401);
  Peer selfSigned(401, "", &cert);
  // The status alone sets this peer apart: the same JSON body with 401 passes for Kavra, with 404
  // it does not.
  Peer notKavra(404);
  // The header is fixed now, so the gap grows slightly beyond 300 seconds while the earlier cases
  // run; the line is still expected to say 5 dk.
  Peer lateClock(401, httpDate(std::time(nullptr) - 5 * 60));
  struct Case {
    std::string server;
    // The exit status expected: 1 for a fault, 0 where doctor only warns, as for the clock.
    int status;
    std::string line;
  };
  const std::string local = "http://127.0.0.1:";
  const Case cases[] = {
      {local + std::to_string(closed), 1,
       "[hata] " + local + std::to_string(closed) +
           ": Kavra sunucusuna bağlanılamadı: sunucu bağlantıyı kabul etmiyor"},
      {"https://127.0.0.1:" + std::to_string(plain.port()), 1,
       "sunucu https ile değil, düz http ile yanıt veriyor"},
      {"https://127.0.0.1:" + std::to_string(selfSigned.port()), 1, "sertifika kendinden imzalı"},
      {local + std::to_string(notKavra.port()), 1, "sunucu Kavra gibi yanıt vermiyor (HTTP 404)"},
      {local + std::to_string(lateClock.port()), 0,
       "[uyarı] " + local + std::to_string(lateClock.port()) +
           ": bu bilgisayarın saati sunucununkinden 5 dk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    configure(c.server, dir.sub("Muhasebe"));
    ProcessResult r = doctor();
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.line));
    EXPECT_THAT(r.out, Not(HasSubstr(kToken)));
  }
}

// The look at the server trusts what the passes trust: the ca_file in force
// beside the system's authorities.
TEST_F(Doctor, TrustsTheCaFileThePassesTrust) {
  TempDir certs;
  testing::TlsCert cert = testing::makeTlsCert(certs.path());
  testing::writeFile(certs.sub("not-a-cert.txt"), "merhaba\n");
  // The same kind of certificate that is refused as self-signed in the test above; here only
  // ca_file can make it acceptable.
  Peer office(401, "", &cert);
  const std::string server = "https://127.0.0.1:" + std::to_string(office.port());
  struct Case {
    std::string caFile;
    int status;
    std::string line;
  };
  const Case cases[] = {
      {cert.certPath, 0, "sunucu Kavra gibi yanıt veriyor"},
      {certs.sub("not-a-cert.txt"), 1, "ca_file PEM biçiminde bir sertifika içermiyor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caFile);
    configure(server, dir.sub("Muhasebe"));
    testing::writeFile(dir.sub("cfg/preferences.json"), "{\"ca_file\": \"" + c.caFile + "\"}");
    ::chmod(dir.sub("cfg/preferences.json").c_str(), 0600);
    ProcessResult r = doctor();
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.line));
    // With the unusable ca_file this matters most: the report has to name that file, not put the
    // blame on the server's certificate.
    EXPECT_THAT(r.out, Not(HasSubstr("kendinden imzalı")));
  }
}

TEST_F(Doctor, AFolderGoneAndOpenModesAreFailures) {
  testing::DevServerFixture server;
  // This folder is never created; the fixture makes only Muhasebe. Together with the mode loosened
  // next, one run has two faults to report, so the first must not end the checks.
  configure(server.url(), dir.sub("Taşındı"));
  ::chmod(dir.sub("cfg/desktop.json").c_str(), 0644);
  ProcessResult r = doctor();
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("[hata] " + dir.sub("Taşındı") + ": klasör bulunamadı"));
  EXPECT_THAT(r.out, HasSubstr("[hata] Yapılandırma: başka kullanıcılar okuyabilir"));
  EXPECT_THAT(r.out, HasSubstr(dir.sub("cfg/desktop.json") + " (0644)"));

  // The proxy's password beside it, open to others, is as grave.
  ::chmod(dir.sub("cfg/desktop.json").c_str(), 0600);
  testing::writeFile(dir.sub("cfg/proxy-auth.json"), R"({"user": "ayse", "password": "x"})");
  ::chmod(dir.sub("cfg/proxy-auth.json").c_str(), 0644);
  ProcessResult auth = doctor();
  EXPECT_EQ(auth.status, 1);
  // The folder is still missing, which gives status 1 by itself; this line is what ties a failure
  // to the proxy file.
  EXPECT_THAT(auth.out, HasSubstr(dir.sub("cfg/proxy-auth.json") + " (0644)"));
}

// The watch limit of a user namespace of the test's own, lowered to two,
// against a folder of five subfolders.
TEST_F(Doctor, AWatchLimitBelowTheSubfoldersIsSaid) {
  testing::DevServerFixture server;
  // Counted as a pass walks: the root, a, b, c, a/1, a/2, a/1/x, a/1/x/y and
  // a/1/x/y/z; never what the scan leaves out (hidden and ignored names, a
  // link, a directory deeper than five elements).
  for (const char* sub : {"a", "b", "c", "a/1", "a/2", ".git", ".git/objects", "indir.part",
                          "a/1/x", "a/1/x/y", "a/1/x/y/z", "a/1/x/y/z/derin"}) {
    ::mkdir(dir.sub("Muhasebe/" + std::string(sub)).c_str(), 0700);
  }
  ::symlink(dir.sub("Muhasebe/a").c_str(), dir.sub("Muhasebe/kısayol").c_str());
  configure(server.url(), dir.sub("Muhasebe"));
  // The limit is written inside a new user namespace, so the machine's own stays as it was. The
  // shell receives the binary as $0 and the configuration as $1, and exec puts doctor in its
  // place, so the status seen is doctor's own.
  ProcessResult r = testing::runProcess(
      {"/usr/bin/unshare", "--user", "--map-current-user", "sh", "-c",
       "echo 2 > /proc/sys/user/max_inotify_watches || exit 77; exec \"$0\" doctor --config \"$1\"",
       KAVRA_BINARY, dir.sub("cfg/desktop.json")});
  // 77 means the limit could not be written; "unshare" in the error output means the namespace
  // itself could not be made. Either way doctor never ran, so the test is skipped, not failed.
  if (r.status == 77 || r.err.find("unshare") != std::string::npos) {
    GTEST_SKIP() << "no user namespace of our own here: " << r.err;
  }
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Twelve directories are made above. The two .git ones, indir.part and derin (six elements deep)
  // drop out, leaving eight; the root makes nine.
  EXPECT_THAT(r.out, HasSubstr("[uyarı] " + dir.sub("Muhasebe") +
                               ": değişiklik izleme sınırı (2) klasörün 9 alt klasörüne yetmiyor"));
}

}  // namespace
}  // namespace kavra
