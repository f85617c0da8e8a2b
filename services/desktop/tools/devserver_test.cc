// The development server driven by the real client, in-process and as its own binary.
#include "tools/devserver.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "sync/net/client.h"
#include "testing/client_access.h"
#include "testing/devserver_fixture.h"
#include "testing/error_matchers.h"

namespace kavra {
namespace {

using testing::DevServerFixture;
using testing::TempDir;
using testing::writeFile;

// Exercises the development server over HTTP with the sync client: pairing, manifests, chunked
// uploads, revocation and the test hook, and at the end the server's binary as a child process.
// Each in-process test starts a server of its own, and those that need a token get it from
// pairedClient, which spends a fresh code. The upload tests send a manifest first, because the
// server refuses files that no manifest has listed.
const std::string kFolder = "0b3f6c1e-5a2d-4c8e-9f10-2a4b6c8d0e1f";

// Writes the file and describes it from the same content, so size and MD5 match what an upload
// will send.
Entry entryFor(const std::string& root, const std::string& path, const std::string& content) {
  writeFile(root + "/" + path, content);
  return Entry{
      path, static_cast<int64_t>(content.size()), devMD5(content), "2025-01-02T03:04:05Z", {}};
}

// Pairs with an empty token, then builds a second client that carries the token received.
Client pairedClient(DevServerFixture& srv) {
  Client pairing{srv.url(), "", newCurlClient()};
  Expected<pairResult> r = pairing.Pair(srv.issueCode(), kFolder, "Muhasebe", "mac");
  EXPECT_OK(r.err);
  return Client{srv.url(), r.value.Token, pairing.HTTP};
}

TEST(DevServer, PairingTakesEachCodeOnce) {
  DevServerFixture srv;
  std::string code = srv.issueCode();
  ASSERT_EQ(code.size(), 9u);
  EXPECT_EQ(code[4], '-');
  Client c{srv.url(), "", newCurlClient()};

  Expected<pairResult> r = c.Pair(code, kFolder, "Muhasebe", "mac");
  ASSERT_OK(r.err);
  EXPECT_EQ(r.value.Token.size(), 32u);
  EXPECT_EQ(r.value.Company, "Demo A.Ş.");
  // A spent code and one never issued get the same refusal.
  EXPECT_TRUE(errorIs(c.Pair(code, kFolder, "Muhasebe", "mac").err, errRevoked()));
  EXPECT_TRUE(errorIs(c.Pair("AAAA-BBBB", kFolder, "Muhasebe", "mac").err, errRevoked()));

  // The code is fresh, so only the folder ID can be what earns the 400.
  Error refused = c.Pair(srv.issueCode(), "../etc", "x", "mac").err;
  const apiError* bad = errorAs<apiError>(refused);
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->Status, 400);
}

TEST(DevServer, StoresWhatItWantsAndWantsOnlyChanges) {
  // Chunks of 3 bytes make even short texts take several requests.
  DevServerFixture srv({3, "not"});
  TempDir root;
  Client c = pairedClient(srv);
  std::vector<Entry> entries = {entryFor(root.path(), "Banka/Ocak 2025.pdf", "ocak verisi"),
                                entryFor(root.path(), "bos.txt", "")};

  Expected<manifestResult> m = c.Manifest(entries);
  ASSERT_OK(m.err);
  EXPECT_EQ(m.value.Wanted, (std::vector<std::string>{"Banka/Ocak 2025.pdf", "bos.txt"}));
  EXPECT_EQ(m.value.ChunkBytes, 3);
  EXPECT_EQ(m.value.Note, "not");
  for (const Entry& e : entries) {
    Error err = c.Upload(root.path(), m.value.ChunkBytes, e);
    EXPECT_OK(err);
  }
  ASSERT_OK(c.Sync());
  EXPECT_EQ(srv.stored(kFolder, "Banka/Ocak 2025.pdf"), "ocak verisi");
  EXPECT_EQ(srv.files(kFolder).size(), 2u);
  // The 11 bytes of "ocak verisi" go as 3 + 3 + 3 + 2, four requests; the empty file still takes
  // one.
  EXPECT_EQ(srv.requestsTo("PUT", "/api/desktop/files").size(), 4u + 1u);

  // Same path, new content: size and MD5 differ from what is stored, so this file alone is wanted
  // again.
  entries[1] = entryFor(root.path(), "bos.txt", "artık dolu");
  m = c.Manifest(entries);
  ASSERT_OK(m.err);
  EXPECT_EQ(m.value.Wanted, (std::vector<std::string>{"bos.txt"}));
  EXPECT_FALSE(m.value.LastSyncedAt.empty());

  DevRequest last = srv.requests().back();
  EXPECT_EQ(last.path, "/api/desktop/manifest");
  EXPECT_EQ(last.header("Authorization"), "Bearer " + c.Token);
  EXPECT_EQ(last.status, 200);
}

TEST(DevServer, AnswersWrongOffsetsWith409AndRejectsUnsafePaths) {
  DevServerFixture srv;
  TempDir root;
  Client c = pairedClient(srv);
  ASSERT_OK(c.Manifest({entryFor(root.path(), "a.txt", "abcdef")}).err);

  // Sends one chunk by hand, so that the test and not Upload picks the offset, and returns the
  // status with the received count from the reply.
  auto put = [&](const std::string& path, const std::string& offset, const std::string& body) {
    Query q{{"offset", {offset}}, {"path", {path}}};
    HttpRequest req;
    auto data = std::make_shared<std::string>(body);
    req.bodyLength = static_cast<int64_t>(body.size());
    // The position is shared so that it advances across calls even if the function object is
    // copied; at the end of the data k is 0.
    req.read = [data, pos = std::make_shared<size_t>(0)](char* buf, size_t n) -> Expected<size_t> {
      size_t k = std::min(n, data->size() - *pos);
      std::memcpy(buf, data->data() + *pos, k);
      *pos += k;
      return {k, {}};
    };
    uploadResult r;
    ClientTestAccess::Status st =
        ClientTestAccess::request(c, "PUT", "/api/desktop/files", &q, req,
                                  "application/octet-stream", [&](std::string_view b) {
                                    // Takes the number after the first colon: a body such as
                                    // {"n":3} gives 3, as stoll stops at the brace.
                                    r.Received = std::stoll(std::string(b.substr(b.find(':') + 1)));
                                    return Error{};
                                  });
    return std::make_pair(st.status, r.Received);
  };
  EXPECT_EQ(put("a.txt", "0", "abc"), std::make_pair(200, int64_t{3}));
  // Offset 0 again after 3 bytes is a conflict, and the reply says where to go on: at 3.
  EXPECT_EQ(put("a.txt", "0", "abc"), std::make_pair(409, int64_t{3}));
  EXPECT_EQ(put("a.txt", "3", "def"), std::make_pair(200, int64_t{6}));
  for (std::string bad : {"../a.txt", "/a.txt", "x//a.txt", "./a.txt", "a\\b.txt", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(put(bad, "0", "abc").first, 400);
  }
  // The path is well formed but in no manifest, hence 404 and not 400.
  EXPECT_EQ(put("other.txt", "0", "abc").first, 404);

  // A file that changed in the manifest starts again from 0.
  ASSERT_OK(c.Manifest({entryFor(root.path(), "b.txt", "12345678")}).err);
  EXPECT_EQ(put("b.txt", "0", "1234"), std::make_pair(200, int64_t{4}));
  // Same path and size, 8 bytes, but another MD5: the 4 bytes received belong to the old content,
  // so the 409 below reports 0.
  ASSERT_OK(c.Manifest({entryFor(root.path(), "b.txt", "abcdefgh")}).err);
  EXPECT_EQ(put("b.txt", "4", "efgh"), std::make_pair(409, int64_t{0}));
}

TEST(DevServer, RevokedTokensGet401) {
  DevServerFixture srv;
  Client c = pairedClient(srv);
  ASSERT_OK(c.Manifest({}).err);
  EXPECT_EQ(srv.revokeFolder(kFolder), 1);
  EXPECT_TRUE(errorIs(c.Manifest({}).err, errRevoked()));
  EXPECT_TRUE(errorIs(c.Sync(), errRevoked()));
}

TEST(DevServer, HookAnswersInsteadOfTheServer) {
  DevServerFixture srv;
  // nullopt lets pairing and the manifest through to the normal handling; just the sync call is
  // answered here.
  srv.setHook([](const DevRequest& r) -> std::optional<DevReply> {
    if (r.path == "/api/desktop/sync") return DevReply{500, R"({"message":"bakım"})"};
    return std::nullopt;
  });
  Client c = pairedClient(srv);
  EXPECT_EQ(c.Sync().text(), "bakım");
  EXPECT_OK(c.Manifest({}).err);
}

// The binary prints its address first and serves until it is told to stop.
TEST(DevServerBinary, PrintsItsAddressAndServes) {
  TempDir data;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(KAVRA_DEVSERVER, KAVRA_DEVSERVER, "--port", "0", "--data", data.path().c_str(),
            nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  FILE* f = ::fdopen(out[0], "r");
  char line[256] = {0};
  // Blocks until the address arrives. The binary prints it after start() has succeeded, so the
  // client below can connect at once.
  bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::string first = got ? line : "";
  std::string prefix = "listening on http://127.0.0.1:";
  EXPECT_EQ(first.substr(0, prefix.size()), prefix);
  if (first.size() > prefix.size()) {
    std::string url = first.substr(0, first.size() - 1).substr(std::string("listening on ").size());
    Client c{url, "", newCurlClient()};
    EXPECT_TRUE(errorIs(c.Pair("NOPE-NOPE", kFolder, "x", "mac").err, errRevoked()));
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::fclose(f);
  // A normal exit with 0 shows that the signal was waited for and did not kill the process; a
  // failed exec would give 127.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace kavra
