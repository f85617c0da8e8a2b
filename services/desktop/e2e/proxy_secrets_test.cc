// A proxy's password written into the environment's address, in every form
// a user gets wrong (no scheme, a space, an unknown scheme, a line break),
// reaches none of the texts the program keeps or prints after a pass
// through that proxy fails: the pass's own output, status, history, the
// proxy words, doctor, every file beside the configuration and the support
// bundle.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/cli_fixture.h"
#include "testing/process.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A port on 127.0.0.1 that nothing listens on: a proxy that is down.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

class ProxySecrets : public testing::ConnectedCli {
 protected:
  ProxySecrets() {
    // The server named by an address that is 127.0.0.1 all the same but no
    // loopback name: the environment's proxy carries its requests.
    const std::string cfg = testing::readFile(configPath());
    const std::string plain = server.url();
    const std::string mapped = "http://[::ffff:127.0.0.1]" + plain.substr(plain.rfind(':'));
    std::string changed = cfg;
    for (size_t at = changed.find(plain); at != std::string::npos;
         at = changed.find(plain, at + mapped.size())) {
      changed.replace(at, plain.size(), mapped);
    }
    EXPECT_NE(changed, cfg);
    testing::writeFile(configPath(), changed);
  }

  // Everything the program says with the environment's proxy at `address`.
  std::string said(const std::vector<std::string>& args, const std::string& address) {
    testing::ProcessOptions o = opts();
    for (const char* name : {"https_proxy", "http_proxy"}) o.env[name] = address;
    for (const char* name : {"HTTPS_PROXY", "ALL_PROXY", "all_proxy", "no_proxy", "NO_PROXY"}) {
      o.unsetEnv.push_back(name);
    }
    testing::ProcessResult r = testing::runProcess(argv(args), o);
    return r.out + r.err;
  }
};

TEST_F(ProxySecrets, APasswordInTheEnvironmentsAddressIsInNoTextKeptOrShown) {
  const int port = closedPort();
  ASSERT_NE(port, 0);
  const std::string at = "@127.0.0.1:" + std::to_string(port);
  const std::vector<std::string> addresses = {
      "ayse:S3cretPw" + at,       "http://ayse:S3cret Pw" + at,       "ayse:S3cret Pw" + at,
      "foo://ayse:S3cretPw" + at, "http://ayse:S3cretPw" + at + "\n", "ayse:S3cret\nPw" + at,
  };
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    const std::string once = said({"once"}, address);
    // The pass failed on the way to the proxy and says so.
    EXPECT_THAT(once, HasSubstr("vekil")) << once;
    std::string all = once;
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"status", "--details"},
                                               {"status", "--json"},
                                               {"history", "--passes"},
                                               {"proxy", "show"},
                                               {"doctor"}}) {
      all += said(args, address);
    }
    EXPECT_THAT(all, HasSubstr("***@127.0.0.1"));
    EXPECT_THAT(all, Not(HasSubstr("S3cret"))) << all;
    std::filesystem::remove(dir.sub("destek.tar.gz"));
    said({"support-bundle", "--out", dir.sub("destek.tar.gz")}, address);
    testing::ProcessResult unpacked =
        testing::runProcess({"/bin/tar", "-xzOf", dir.sub("destek.tar.gz")});
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_THAT(unpacked.out, HasSubstr("doctor"));
    EXPECT_THAT(unpacked.out, Not(HasSubstr("S3cret"))) << unpacked.out;
  }
  // Every file the passes and the words left: the configuration's folder
  // with its state, history and skipped lists, the home, the folder itself.
  int files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!e.is_regular_file() || e.path().extension() == ".gz") continue;
    ++files;
    EXPECT_THAT(testing::readFile(e.path().string()), Not(HasSubstr("S3cret"))) << e.path();
  }
  EXPECT_GT(files, 3);
}

}  // namespace
}  // namespace kavra
