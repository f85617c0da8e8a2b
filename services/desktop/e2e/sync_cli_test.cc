// The real binary pairing and syncing folders against a server on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "sync/config.h"
#include "testing/error_matchers.h"
#include "testing/fake_kavra.h"
#include "testing/process.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using ::testing::ElementsAre;
using testing::FakeKavra;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProcessResult;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

class SyncCli : public ::testing::Test {
 protected:
  SyncCli() {
    writeFile(dir.sub("Muhasebe/mizan.csv"), "hesap;borc\n100;5\n");
    writeFile(dir.sub("Muhasebe/Banka/Ocak 2025.pdf"), std::string(10'000, 'p'));
    writeFile(dir.sub("Muhasebe/fatura.xml"), "<fatura/>");
    for (auto f : {"mizan.csv", "Banka/Ocak 2025.pdf", "fatura.xml"}) {
      testing::setModTime(dir.sub(std::string("Muhasebe/") + f), 1'700'000'000'000'000'000LL);
    }
  }

  ProcessResult kavra(std::vector<std::string> args) {
    args.insert(args.begin(), KAVRA_BINARY);
    args.push_back("--config");
    args.push_back(config());
    return testing::runProcess(args, opts());
  }
  testing::ProcessOptions opts() {
    return {{{"HOME", dir.sub("home")}, {"TZ", "UTC"}}, {"XDG_CONFIG_HOME"}, dir.path()};
  }
  std::string config() { return dir.sub("cfg/desktop.json"); }
  ProcessResult connect() {
    return kavra({"connect", "--server", server.url(), "--code", "K7QM-2XDP", "--folder",
                  dir.sub("Muhasebe")});
  }
  Folder folder() {
    auto c = loadConfig(config());
    EXPECT_OK(c.err);
    EXPECT_EQ(c.value.folders().size(), 1u);
    return c.value.folders().empty() ? Folder{} : c.value.folders()[0];
  }

  TempDir dir;
  FakeKavra server;
};

std::string header(const FakeKavra::Request& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? "" : it->second;
}

TEST_F(SyncCli, ConnectPairsWithExactRequestAndPrintsTheSuccessLine) {
  ProcessResult r = connect();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "\"Muhasebe\" klasörü Demo A.Ş. şirketine bağlandı. Eşitlemek için: kavra-desktop run\n");
  auto pairs = server.requestsTo("/api/desktop/pair");
  ASSERT_EQ(pairs.size(), 1u);
  const auto& p = pairs[0];
  EXPECT_EQ(p.method, "POST");
  EXPECT_EQ(header(p, "Accept"), "application/json");
  EXPECT_EQ(header(p, "Content-Type"), "application/json");
  EXPECT_EQ(header(p, "User-Agent"), "kavra-desktop/0.1");
  EXPECT_EQ(p.headers.count("Authorization"), 0u);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(p.body, std::string("{\"code\":\"K7QM-2XDP\",\"device\":\"") + host +
                        "\",\"folder_id\":\"" + folder().ID + "\",\"folder_name\":\"Muhasebe\"}");
}

TEST_F(SyncCli, PassesUploadIdenticalBytesThenRetryThenSkip) {
  ASSERT_EQ(connect().status, 0);
  server.setChunkBytes(4096);  // the 10,000-byte file takes three chunks
  ProcessResult first = kavra({"once"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "");
  EXPECT_THAT(first.err, HasSubstr(" Muhasebe: 3 dosya istendi, 3 gönderildi, 0 gönderilemedi\n"));
  auto held = server.files();
  for (auto f : {"mizan.csv", "Banka/Ocak 2025.pdf", "fatura.xml"}) {
    EXPECT_EQ(held[f], readFile(dir.sub(std::string("Muhasebe/") + f))) << f;
  }
  std::vector<std::string> offsets;
  for (auto& r : server.requestsTo("/api/desktop/files")) {
    EXPECT_EQ(header(r, "Authorization"), "Bearer tok-1");
    EXPECT_EQ(header(r, "Content-Type"), "application/octet-stream");
    offsets.push_back(r.query);
  }
  // Equal modification times: the manifest, and so the uploads, go in path order.
  EXPECT_THAT(offsets, ElementsAre("offset=0;path=Banka/Ocak 2025.pdf;",
                                   "offset=4096;path=Banka/Ocak 2025.pdf;",
                                   "offset=8192;path=Banka/Ocak 2025.pdf;",
                                   "offset=0;path=fatura.xml;", "offset=0;path=mizan.csv;"));

  ProcessResult second = kavra({"once"});  // Retry after uploads: manifest again, nothing wanted
  EXPECT_THAT(second.err, HasSubstr(" Muhasebe: 0 dosya istendi, 0 gönderildi, 0 gönderilemedi\n"));
  ProcessResult third = kavra({"once"});  // unchanged: skipped silently
  EXPECT_EQ(third.status, 0);
  EXPECT_EQ(third.err, "");
  EXPECT_EQ(server.requestsTo("/api/desktop/manifest").size(), 2u);
  EXPECT_EQ(server.requestsTo("/api/desktop/sync").size(), 1u);

  ProcessResult status = kavra({"status"});
  EXPECT_THAT(status.out, HasSubstr(" · 3 dosya izleniyor\n"));
}

TEST_F(SyncCli, A409RestartsTheFileWhereTheServerSays) {
  ASSERT_EQ(connect().status, 0);
  server.setChunkBytes(4096);
  server.setWanted([](const std::vector<std::string>&) {
    return std::vector<std::string>{"Banka/Ocak 2025.pdf"};
  });
  server.conflictOnce(0);
  ASSERT_EQ(kavra({"once"}).status, 0);
  std::vector<std::string> offsets;
  for (auto& r : server.requestsTo("/api/desktop/files")) offsets.push_back(r.query);
  EXPECT_THAT(offsets, ElementsAre("offset=0;path=Banka/Ocak 2025.pdf;",
                                   "offset=0;path=Banka/Ocak 2025.pdf;",
                                   "offset=4096;path=Banka/Ocak 2025.pdf;",
                                   "offset=8192;path=Banka/Ocak 2025.pdf;"));
  EXPECT_EQ(server.files()["Banka/Ocak 2025.pdf"],
            readFile(dir.sub("Muhasebe/Banka/Ocak 2025.pdf")));
}

TEST_F(SyncCli, RevocationMarksTheFolderAndReconnectKeepsItsId) {
  ASSERT_EQ(connect().status, 0);
  std::string id = folder().ID;
  server.revokeAfterUploads(1);
  ProcessResult r = kavra({"once"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr(" Muhasebe: bağlantı panelden kaldırılmış; klasörü yeniden bağlamak "
                               "için panelden yeni kod alın\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("tok-1")));
  EXPECT_TRUE(server.requestsTo("/api/desktop/sync").empty());
  EXPECT_TRUE(folder().Revoked);
  EXPECT_THAT(kavra({"status"}).out,
              HasSubstr("\n  Bağlantı panelden kaldırılmış; yeniden bağlayın.\n"));

  size_t before = server.requests().size();
  EXPECT_EQ(kavra({"once"}).err, "");
  EXPECT_EQ(server.requests().size(), before);

  server.setToken("tok-2");
  server.revokeAfterUploads(-1);
  ASSERT_EQ(connect().status, 0);
  EXPECT_EQ(folder().ID, id);
  EXPECT_FALSE(folder().Revoked);
  // The one file it received before the revocation is not wanted again.
  EXPECT_THAT(kavra({"once"}).err, HasSubstr("2 dosya istendi, 2 gönderildi, 0 gönderilemedi"));
}

TEST_F(SyncCli, RemoveByPathWithATrailingSlash) {
  ASSERT_EQ(connect().status, 0);
  std::string id = folder().ID;
  ASSERT_EQ(kavra({"once"}).status, 0);
  ProcessResult missing = kavra({"remove", "--folder", dir.sub("Başka")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "bağlı değil: " + dir.sub("Başka") + "\n");

  ProcessResult r = kavra({"remove", "--folder", dir.sub("Muhasebe/")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Klasör bu bilgisayarda bırakıldı. Kavra'daki bağlantıyı \"Bulut klasörleri\" "
            "sayfasından kaldırın.\n");
  EXPECT_NE(::access(statePath(config(), id).c_str(), F_OK), 0);
  EXPECT_EQ(kavra({"status"}).out,
            "Bağlı klasör yok. Panelde \"Bağlantı ekle → Bu bilgisayar\" ile kod alın.\n");
}

TEST_F(SyncCli, ConnectFailuresExitOneAndWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"connect", "--code", "X", "--folder", dir.sub("Muhasebe")},
       "Kavra adresi anlaşılmadı: \"\"\n"},
      {{"connect", "--server", "http://example.com", "--folder", dir.sub("Muhasebe")},
       "Kavra adresi https ile başlamalı: \"http://example.com\"\n"},
      {{"connect", "--server", server.url(), "--folder", dir.sub("yok")},
       "klasör bulunamadı: " + dir.sub("yok") + "\n"},
      {{"connect", "--server", "http://127.0.0.1:1", "--folder", dir.sub("Muhasebe")}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[2]);
    ProcessResult r = kavra(c.args);
    EXPECT_EQ(r.status, 1);
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(r.out, "");
    EXPECT_NE(::access(config().c_str(), F_OK), 0);
  }
}

}  // namespace
}  // namespace kavra
