// The real binary under the limits a hostile or merely busy system sets: few
// descriptors, an address-space limit, core files allowed, a second process
// on the same folder, a server that sends bytes no terminal should obey or
// that are not UTF-8. No file is ever silently left out, no token reaches a
// core file, nothing aborts, and no folder is synced twice at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "sync/store/config_files.h"
#include "testing/devserver_fixture.h"
#include "testing/error_matchers.h"
#include "testing/process.h"
#include "testing/sanitizers.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProcessResult;
using testing::readFile;
using testing::TempDir;
using testing::writeSettled;

using testing::kSanitized;

class Limits : public ::testing::Test {
 protected:
  std::string cfg() const { return dir.sub("cfg/desktop.json"); }
  ProcessResult kavra(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KAVRA_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--config");
    argv.push_back(cfg());
    return testing::runProcess(argv);
  }
  Folder connect(const std::string& url, const std::string& code) {
    auto r = kavra({"connect", "--server", url, "--code", code, "--folder", dir.sub("books")});
    EXPECT_EQ(r.status, 0) << r.err;
    auto c = loadConfig(cfg());
    EXPECT_OK(c.err);
    return c.value.folders().empty() ? Folder{} : c.value.folders()[0];
  }
  void waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 400 && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(done());
  }

  TempDir dir;
};

// With 64 descriptors and 1,000 files, the manifest lists every file: the
// scanner never holds more than a few open at once.
TEST_F(Limits, FewDescriptorsStillListEveryFile) {
  testing::DevServerFixture srv;
  for (int i = 0; i < 1000; ++i) {
    writeSettled(dir.sub("books/d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".csv"),
                 std::to_string(i));
  }
  Folder f = connect(srv.url(), srv.issueCode());
  auto r = testing::runLimited("-n 64", KAVRA_BINARY, {"once", "--config", cfg()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("books: 1000 dosya istendi, 1000 gönderildi, 0 gönderilemedi"));
  EXPECT_EQ(srv.files(f.ID).size(), 1000u);
}

// SIGQUIT kills the process with a core dump by default; with core files
// allowed and a core pattern relative to the working directory, none is
// written, so no token lands in a file (let alone in a connected folder).
TEST_F(Limits, SigquitWithCoreFilesAllowedLeavesNoCore) {
  testing::DevServerFixture srv;
  writeSettled(dir.sub("books/a.csv"), "a");
  connect(srv.url(), srv.issueCode());
  std::filesystem::create_directories(dir.sub("work"));
  testing::ProcessOptions opts;
  opts.cwd = dir.sub("work");
  testing::Child run({"/bin/bash", "-c", "ulimit -c unlimited && exec \"$@\"", "bash", KAVRA_BINARY,
                      "run", "--interval", "1h", "--config", cfg()},
                     opts);
  waitFor([&] { return run.errSoFar().find("dosya istendi") != std::string::npos; });
  const std::string limits = readFile("/proc/" + std::to_string(run.pid()) + "/limits");
  EXPECT_THAT(limits, ::testing::ContainsRegex("Max core file size +0 "));
  run.signal(SIGQUIT);
  ProcessResult r = run.wait();
  EXPECT_EQ(r.status, 128 + SIGQUIT) << r.err;
  for (const std::string& name : testing::namesIn(dir.sub("work"))) {
    EXPECT_THAT(name, Not(::testing::StartsWith("core")));
  }
  EXPECT_THAT(testing::namesIn(dir.sub("books")), ::testing::ElementsAre("a.csv"));
}

// A state file of 4 GiB and a configuration of 8 GiB (sparse: no room on the
// disk) under a 2 GiB address-space limit. The state file reads as a damaged
// one (everything hashed again, the manifest sent, a whole state written);
// the configuration is reported as unreadable, as any damaged one is.
TEST_F(Limits, HugeFilesUnderAnAddressLimitReadAsDamaged) {
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve more address space than the limit";
  testing::DevServerFixture srv;
  writeSettled(dir.sub("books/a.csv"), "a");
  writeSettled(dir.sub("books/b.csv"), "bb");
  Folder f = connect(srv.url(), srv.issueCode());
  ASSERT_EQ(kavra({"once"}).status, 0);
  const std::string state = statePath(cfg(), f.ID);

  ASSERT_EQ(::truncate(state.c_str(), off_t{4} << 30), 0);
  auto r = testing::runLimited("-v 2097152", KAVRA_BINARY, {"once", "--config", cfg()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("books: 0 dosya istendi, 0 gönderildi, 0 gönderilemedi"));
  ASSERT_LT(std::filesystem::file_size(state), 4096u);
  EXPECT_EQ(readFile(state), encodeState(loadState(state)));
  EXPECT_EQ(loadState(state).Files.size(), 2u);

  ASSERT_EQ(::truncate(cfg().c_str(), off_t{8} << 30), 0);
  for (const char* word : {"status", "once"}) {
    SCOPED_TRACE(word);
    r = testing::runLimited("-v 2097152", KAVRA_BINARY, {word, "--config", cfg()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "read " + cfg() + ": file too large\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(std::filesystem::file_size(cfg()), uintmax_t{8} << 30);  // never written over
}

// A server that answers in a legacy 8-bit encoding (the byte 0xDE is "Ş" in
// ISO-8859-9): its texts read with U+FFFD for each such byte, pairing and
// passes work, and a state file holding such a byte reads the same way.
TEST_F(Limits, InvalidUTF8InRepliesAndFilesReadsAsReplacementCharacters) {
  testing::DevServerFixture srv;
  writeSettled(dir.sub("books/a.csv"), "a");
  srv.setHook([](const DevRequest& r) -> std::optional<DevReply> {
    if (r.path == "/api/desktop/pair") {
      return DevReply{200,
                      "{\"token\":\"tok-8bit\",\"source_id\":\"s\",\"company\":\"\xdeirket "
                      "A.\xde.\"}"};
    }
    if (r.path == "/api/desktop/manifest") {
      return DevReply{200,
                      "{\"wanted\":[],\"chunk_bytes\":1024,\"note\":\"Ba\xde"
                      "ar\"}"};
    }
    return std::nullopt;
  });
  auto r = kavra({"connect", "--server", srv.url(), "--code", "K", "--folder", dir.sub("books")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("klasörü \uFFFDirket A.\uFFFD. şirketine bağlandı."));
  r = kavra({"once"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("books: 0 dosya istendi"));
  r = kavra({"status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("  \uFFFDirket A.\uFFFD. · " + srv.url() + "\n"));
  EXPECT_THAT(r.out, HasSubstr("  Kavra: Ba\uFFFDar\n"));

  // The same bytes written into the files by another tool.
  Folder f = loadConfig(cfg()).value.folders().at(0);
  std::string state = readFile(statePath(cfg(), f.ID));
  const size_t note = state.find("Ba\uFFFDar");
  ASSERT_NE(note, std::string::npos);
  state.replace(note, std::string("Ba\uFFFDar").size(), "\xde\xde");
  testing::writeFile(statePath(cfg(), f.ID), state);
  r = kavra({"status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("  Kavra: \uFFFD\uFFFD\n"));
}

// A `once` that finds another process's pass over the same folder under way
// leaves the folder alone, with one log line; every file goes up once.
TEST_F(Limits, TwoOnceProcessesOnOneFolderUploadEachFileOnce) {
  testing::DevServerFixture srv;
  for (const char* name : {"a.csv", "b.csv", "c.csv"}) {
    writeSettled(dir.sub(std::string("books/") + name), std::string(5000, name[0]));
  }
  Folder f = connect(srv.url(), srv.issueCode());

  // The first upload waits until the second process has finished.
  std::mutex mu;
  std::condition_variable cv;
  bool holding = false, released = false;
  srv.setHook([&](const DevRequest& r) -> std::optional<DevReply> {
    if (r.path != "/api/desktop/files") return std::nullopt;
    std::unique_lock lock(mu);
    if (holding) return std::nullopt;
    holding = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    return std::nullopt;
  });
  testing::Child first({KAVRA_BINARY, "once", "--config", cfg()});
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return holding; }));
  }
  ProcessResult second = kavra({"once"});
  {
    std::scoped_lock lock(mu);
    released = true;
  }
  cv.notify_all();
  ProcessResult r = first.wait();

  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_THAT(second.err,
              HasSubstr("books: başka bir işlem bu klasörü şu anda eşitliyor; sonraki tura "
                        "bırakıldı\n"));
  EXPECT_THAT(second.err, Not(HasSubstr("dosya istendi")));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("books: 3 dosya istendi, 3 gönderildi, 0 gönderilemedi"));
  EXPECT_EQ(srv.requestsTo("POST", "/api/desktop/manifest").size(), 1u);
  std::map<std::string, int> puts;
  for (const DevRequest& put : srv.requestsTo("PUT", "/api/desktop/files"))
    ++puts[put.param("path")];
  EXPECT_EQ(puts, (std::map<std::string, int>{{"a.csv", 1}, {"b.csv", 1}, {"c.csv", 1}}));
  EXPECT_EQ(srv.files(f.ID).size(), 3u);

  // The lock file lies beside the state file, owner-only, and goes with the folder.
  const std::string lock = folderFilePath(cfg(), kPassLockFile, f.ID);
  EXPECT_EQ(testing::modeOf(lock), 0600);
  ASSERT_EQ(kavra({"remove", "--folder", dir.sub("books")}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(lock));
  EXPECT_FALSE(std::filesystem::exists(statePath(cfg(), f.ID)));
}

// Escape sequences and bells in the company name and the note reach the
// terminal written out, inert; every printable character stays as it was.
TEST_F(Limits, ControlCharactersFromTheServerPrintInert) {
  testing::DevServerFixture server;
  server.setCompany("Demo\x1b[2J A.Ş.\a");
  server.setNote(
      "Not\x1b]0;başlık\x07 ğüşİ\xc2\x9b"
      "1m");
  writeSettled(dir.sub("books/a.csv"), "a");
  auto r = kavra({"connect", "--server", server.url(), "--code", server.issueCode(), "--folder",
                  dir.sub("books")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\"books\" klasörü Demo\\x1b[2J A.Ş.\\x07 şirketine bağlandı. Eşitlemek için: "
            "kavra-desktop run\n");
  ASSERT_EQ(kavra({"once"}).status, 0);
  r = kavra({"status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("  Demo\\x1b[2J A.Ş.\\x07 · " + server.url() + "\n"));
  EXPECT_THAT(r.out, HasSubstr("  Kavra: Not\\x1b]0;başlık\\x07 ğüşİ\\u009b1m\n"));
  // Stored as the server sent it: only the printing changes.
  EXPECT_EQ(loadConfig(cfg()).value.folders().at(0).Company, "Demo\x1b[2J A.Ş.\a");
}

}  // namespace
}  // namespace kavra
