// The real binary against the faults that used to give a false picture or
// leak: a root reached through a link, replaced, or an unmounted share; huge
// files of our own under an address limit; text from elsewhere on a
// terminal; closed standard streams; out-of-range values in our own files
// and flags.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "base/jsonread.h"
#include "sync/store/config_files.h"
#include "sync/store/prefs.h"
#include "sync/store/root_identity.h"
#include "testing/devserver_fixture.h"
#include "testing/error_matchers.h"
#include "testing/process.h"
#include "testing/pty.h"
#include "testing/sanitizers.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProcessResult;
using testing::readFile;
using testing::TempDir;
using testing::writeSettled;

using testing::kSanitized;

using testing::runOnTerminal;

class Harden : public ::testing::Test {
 protected:
  std::string cfg() const { return dir.sub("cfg/desktop.json"); }
  std::vector<std::string> argv(std::vector<std::string> args) const {
    args.insert(args.begin(), KAVRA_BINARY);
    args.push_back("--config");
    args.push_back(cfg());
    return args;
  }
  testing::ProcessOptions opts() const {
    return {{{"HOME", dir.sub("home")}, {"TZ", "UTC"}, {"TERM", "xterm"}},
            {"XDG_CONFIG_HOME"},
            dir.path()};
  }
  ProcessResult kavra(std::vector<std::string> args) const {
    return testing::runProcess(argv(std::move(args)), opts());
  }
  Folder connect(const std::string& path) {
    auto r = kavra({"connect", "--server", srv.url(), "--code", srv.issueCode(), "--folder", path});
    EXPECT_EQ(r.status, 0) << r.err;
    auto c = loadConfig(cfg());
    EXPECT_OK(c.err);
    for (const Folder& f : c.value.folders()) {
      if (f.Path == path) return f;
    }
    ADD_FAILURE() << "not connected: " << path;
    return {};
  }
  size_t manifests() const { return srv.requestsTo("POST", "/api/desktop/manifest").size(); }
  std::string lastManifest() const {
    auto all = srv.requestsTo("POST", "/api/desktop/manifest");
    return all.empty() ? "" : all.back().body;
  }

  TempDir dir;
  testing::DevServerFixture srv;
};

// --- 1. The root -----------------------------------------------------------

// ~/Muhasebe links to data/Muhasebe: the configuration keeps the link's
// path, and every pass sends the files behind it.
TEST_F(Harden, AFolderConnectedThroughALinkSendsItsFiles) {
  writeSettled(dir.sub("data/Muhasebe/mizan.csv"), "hesap;borc\n100;5\n");
  writeSettled(dir.sub("data/Muhasebe/Banka/ocak.pdf"), "pdf");
  fs::create_directories(dir.sub("home"));
  const std::string link = dir.sub("home/Muhasebe");
  fs::create_directory_symlink(dir.sub("data/Muhasebe"), link);
  Folder f = connect(link);
  EXPECT_EQ(f.Path, link);

  ProcessResult r = kavra({"once"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Muhasebe: 2 dosya istendi, 2 gönderildi, 0 gönderilemedi"));
  EXPECT_THAT(lastManifest(), HasSubstr("Banka/ocak.pdf"));
  EXPECT_EQ(srv.stored(f.ID, "mizan.csv"), "hesap;borc\n100;5\n");
  EXPECT_EQ(testing::modeOf(folderFilePath(cfg(), kRootIdentityFile, f.ID)), 0600);

  // Removing the folder removes its identity too.
  ASSERT_EQ(kavra({"remove", "--folder", link}).status, 0);
  EXPECT_FALSE(fs::exists(folderFilePath(cfg(), kRootIdentityFile, f.ID)));
}

// The folder replaced by a link to another folder (another user's, in
// life): the pass fails loudly and sends none of its files, whatever the
// link's target holds; connecting again accepts what is there.
TEST_F(Harden, ARootReplacedByALinkToAnotherFolderSendsNoneOfItsFiles) {
  writeSettled(dir.sub("Muhasebe/mizan.csv"), "mizan");
  writeSettled(dir.sub("ayse/Gizli/maas.csv"), "gizli");
  writeSettled(dir.sub("ayse/Gizli/mizan.csv"), "başkasının mizanı");
  fs::permissions(dir.sub("ayse/Gizli"), fs::perms::owner_all);
  const std::string root = dir.sub("Muhasebe");
  Folder f = connect(root);
  ProcessResult r = kavra({"once"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(manifests(), 1u);
  const std::string state = readFile(statePath(cfg(), f.ID));

  fs::rename(root, dir.sub("Muhasebe.eski"));
  fs::create_directory_symlink(dir.sub("ayse/Gizli"), root);
  const std::string reason =
      "Muhasebe: klasör okunamadı: klasörün yerinde bağlanan klasör değil, "
      "başka bir klasör var: " +
      root + " (artık " + dir.sub("ayse/Gizli") +
      " yerine giden bir bağlantı); hiçbir şey gönderilmedi. Klasör "
      "doğruysa yeniden bağlayın: yeniden bağlamak orada olanı kabul eder";
  for (int pass = 0; pass < 2; ++pass) {
    r = kavra({"once"});
    EXPECT_THAT(r.err, HasSubstr(reason));
  }
  EXPECT_EQ(manifests(), 1u);
  EXPECT_EQ(srv.stored(f.ID, "maas.csv"), "");
  EXPECT_EQ(srv.stored(f.ID, "mizan.csv"), "mizan");
  EXPECT_EQ(readFile(statePath(cfg(), f.ID)), state);
  EXPECT_THAT(kavra({"status", "--details"}).out,
              HasSubstr("  Son hata: klasör okunamadı: klasörün yerinde bağlanan klasör değil"));

  // The same inside `run`, whose scanner keeps its picture between passes.
  fs::remove(root);
  fs::rename(dir.sub("Muhasebe.eski"), root);
  writeSettled(root + "/yeni.csv", "yeni");
  testing::Child run(argv({"run", "--interval", "1s"}), opts());
  auto said = [&](const std::string& words) {
    return testing::waitFor([&] { return run.errSoFar().find(words) != std::string::npos; }, 60s);
  };
  ASSERT_TRUE(said("Muhasebe: 1 dosya istendi, 1 gönderildi")) << run.errSoFar();
  fs::rename(root, dir.sub("Muhasebe.eski"));
  fs::create_directory_symlink(dir.sub("ayse/Gizli"), root);
  ASSERT_TRUE(said("klasörün yerinde bağlanan klasör değil")) << run.errSoFar();
  run.signal(SIGTERM);
  run.wait();
  EXPECT_EQ(srv.stored(f.ID, "maas.csv"), "");
  EXPECT_THAT(lastManifest(), Not(HasSubstr("maas.csv")));

  // Connected again: what is there now is the folder.
  connect(root);
  r = kavra({"once"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(srv.stored(f.ID, "maas.csv"), "gizli");
}

// Real users made for a test, removed after it (as root only).
struct TestUsers {
  std::vector<std::string> names;
  ~TestUsers() {
    for (const std::string& n : names) (void)testing::runProcess({"/usr/sbin/userdel", n});
  }
  // The new user's id, or -1.
  int add(const std::string& name) {
    if (testing::runProcess(
            {"/usr/sbin/useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", name})
            .status != 0) {
      return -1;
    }
    names.push_back(name);
    struct passwd* pw = ::getpwnam(name.c_str());
    return pw ? static_cast<int>(pw->pw_uid) : -1;
  }
};

// The system service reads every folder with the right to read any file.
// Deniz's folder holds a file of Ayşe's that Deniz could not read: it is
// never sent. Deniz then puts a link to Ayşe's private folder in the
// folder's place: nothing of it is sent. And a folder below a directory
// others may write to is refused.
TEST_F(Harden, TheServiceSendsOnlyWhatTheFoldersOwnerCouldRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make users";
  TestUsers users;
  const std::string tag = std::to_string(::getpid());
  const int service = users.add("kvts" + tag);
  const int deniz = users.add("kvtd" + tag);
  const int ayse = users.add("kvta" + tag);
  if (service < 0 || deniz < 0 || ayse < 0) GTEST_SKIP() << "useradd failed";
  auto own = [](const std::string& path, int uid, fs::perms mode) {
    ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(uid)), 0) << path;
    fs::permissions(path, mode);
  };
  const std::string root = dir.sub("home/deniz/Muhasebe");
  writeSettled(root + "/mizan.csv", "mizan");
  writeSettled(root + "/ayse-maas.csv", "ayşenin maaşı");   // Ayşe's, hard-linked in
  writeSettled(root + "/duyuru.csv", "herkes okuyabilir");  // Ayşe's, readable by all
  writeSettled(dir.sub("home/ayse/Gizli/sir.csv"), "ayşenin sırrı");
  own(dir.sub("home"), 0, fs::perms(0755));
  own(dir.sub("home/deniz"), deniz, fs::perms(0700));
  own(root, deniz, fs::perms(0700));
  own(root + "/mizan.csv", deniz, fs::perms(0600));
  own(root + "/ayse-maas.csv", ayse, fs::perms(0600));
  own(root + "/duyuru.csv", ayse, fs::perms(0644));
  own(dir.sub("home/ayse"), ayse, fs::perms(0700));
  own(dir.sub("home/ayse/Gizli"), ayse, fs::perms(0700));
  own(dir.sub("home/ayse/Gizli/sir.csv"), ayse, fs::perms(0600));
  fs::permissions(dir.path(), fs::perms(0755));

  testing::ProcessOptions o = opts();
  o.env["KAVRA_DESKTOP_SERVICE_USER"] = "kvts" + tag;
  o.env["KAVRA_DESKTOP_STATE_DIRECTORY"] = dir.sub("state");
  auto system = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {KAVRA_BINARY, "--system"});
    return testing::runProcess(args, o);
  };
  auto connectAsService = [&](const std::string& path) {
    return system({"connect", "--server", srv.url(), "--code", srv.issueCode(), "--folder", path});
  };
  ProcessResult r = connectAsService(root);
  if (r.status != 0 && r.err.find("capset") != std::string::npos) {
    GTEST_SKIP() << "cannot become the service's user here: " << r.err;
  }
  ASSERT_EQ(r.status, 0) << r.err;
  auto cfgNow = loadConfig(dir.sub("state/desktop.json"));
  ASSERT_OK(cfgNow.err);
  const std::string id = cfgNow.value.folders().at(0).ID;

  r = system({"once"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(srv.stored(id, "mizan.csv"), "mizan");
  EXPECT_EQ(srv.stored(id, "duyuru.csv"), "herkes okuyabilir");
  EXPECT_EQ(srv.stored(id, "ayse-maas.csv"), "");
  EXPECT_THAT(lastManifest(), Not(HasSubstr("ayse-maas.csv")));

  // Deniz swaps the folder for a link to Ayşe's private folder.
  fs::rename(root, root + ".eski");
  fs::create_directory_symlink(dir.sub("home/ayse/Gizli"), root);
  ASSERT_EQ(::lchown(root.c_str(), static_cast<uid_t>(deniz), static_cast<gid_t>(deniz)), 0);
  const size_t before = manifests();
  r = system({"once"});
  EXPECT_THAT(r.err, HasSubstr("klasör okunamadı: klasörün yerinde bağlanan klasör değil"));
  EXPECT_EQ(manifests(), before);
  EXPECT_EQ(srv.stored(id, "sir.csv"), "");

  // A folder in a directory others may write to: refused before anything.
  const std::string shared = dir.sub("ortak/Muhasebe");
  writeSettled(shared + "/mizan.csv", "ortak");
  own(dir.sub("ortak"), 0, fs::perms(0777));
  own(shared, deniz, fs::perms(0700));
  own(shared + "/mizan.csv", deniz, fs::perms(0600));
  ASSERT_EQ(connectAsService(shared).status, 0);
  r = system({"once"});
  EXPECT_THAT(r.err, HasSubstr("klasörün yolundaki " + dir.sub("ortak") +
                               " klasörünü başkaları değiştirebilir: grubu ya da herkes "
                               "yazabiliyor; sistem hizmeti böyle bir yoldaki klasörü göndermez"));
  EXPECT_EQ(manifests(), before);
}

// A folder replaced by a file, then by a dangling link: each pass fails
// with its reason, sends nothing and leaves the state file as it was; once
// the folder is back the passes go on. A folder simply emptied is sent as
// it is.
TEST_F(Harden, ARootReplacedByAFileOrADanglingLinkFailsAndSendsNothing) {
  writeSettled(dir.sub("books/a.csv"), "a");
  writeSettled(dir.sub("books/b.csv"), "bb");
  Folder f = connect(dir.sub("books"));
  ASSERT_EQ(kavra({"once"}).status, 0);
  ASSERT_EQ(manifests(), 1u);
  const std::string state = readFile(statePath(cfg(), f.ID));
  ASSERT_FALSE(state.empty());

  fs::rename(dir.sub("books"), dir.sub("books.old"));
  testing::writeFile(dir.sub("books"), "not a folder");
  ProcessResult r = kavra({"once"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(
      r.err,
      HasSubstr("books: klasör okunamadı: klasörün yerinde artık klasör değil bir dosya var: " +
                dir.sub("books") + "; hiçbir şey gönderilmedi"));
  EXPECT_EQ(manifests(), 1u);
  EXPECT_EQ(readFile(statePath(cfg(), f.ID)), state);

  fs::remove(dir.sub("books"));
  fs::create_directory_symlink(dir.sub("nowhere"), dir.sub("books"));
  r = kavra({"once"});
  EXPECT_THAT(r.err, HasSubstr("books: klasör okunamadı: klasöre giden bağlantı boşa çıkıyor: " +
                               dir.sub("books")));
  EXPECT_EQ(manifests(), 1u);
  EXPECT_EQ(readFile(statePath(cfg(), f.ID)), state);

  fs::remove(dir.sub("books"));
  r = kavra({"once"});
  EXPECT_THAT(r.err, HasSubstr("books: klasör okunamadı: klasör yerinde yok: "));
  EXPECT_EQ(manifests(), 1u);
  EXPECT_EQ(readFile(statePath(cfg(), f.ID)), state);
  // The last error is shown as the folder's.
  EXPECT_THAT(kavra({"status", "--details"}).out,
              HasSubstr("  Son hata: klasör okunamadı: klasör yerinde yok: "));

  fs::rename(dir.sub("books.old"), dir.sub("books"));
  r = kavra({"once"});  // back as it was: the list again (the last uploads are confirmed)
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("books: 0 dosya istendi, 0 gönderildi, 0 gönderilemedi"));
  EXPECT_EQ(manifests(), 2u);

  fs::remove(dir.sub("books/a.csv"));
  fs::remove(dir.sub("books/b.csv"));
  r = kavra({"once"});
  EXPECT_THAT(r.err, HasSubstr("books: 0 dosya istendi, 0 gönderildi, 0 gönderilemedi"));
  EXPECT_EQ(manifests(), 3u);
  EXPECT_THAT(lastManifest(), HasSubstr("\"files\":[]"));
}

// As root: a share (a tmpfs here) mounted on the folder, then unmounted,
// leaving the empty mount point. The pass fails with the reason and sends
// nothing, however often it is tried; connecting the folder again accepts
// what is there now.
TEST_F(Harden, AnUnmountedShareFailsWithTheUnmountedReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const std::string books = dir.sub("books");
  fs::create_directories(books);
  if (::mount("kavra-share", books.c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string at;
    ~Unmount() { (void)::umount2(at.c_str(), MNT_DETACH); }
  } unmount{books};
  writeSettled(books + "/a.csv", "a");
  writeSettled(books + "/b.csv", "bb");
  Folder f = connect(books);
  ProcessResult r = kavra({"once"});
  EXPECT_THAT(r.err, HasSubstr("books: 2 dosya istendi, 2 gönderildi"));
  const std::string state = readFile(statePath(cfg(), f.ID));
  const std::string identity = readFile(folderFilePath(cfg(), kRootIdentityFile, f.ID));
  EXPECT_THAT(identity, HasSubstr("\"source\": \"kavra-share\""));

  ASSERT_EQ(::umount(books.c_str()), 0);
  for (int i = 0; i < 2; ++i) {
    r = kavra({"once"});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(
        r.err,
        HasSubstr(
            "books: klasör okunamadı: klasörün bulunduğu disk ya da ağ paylaşımı bağlı değil: "
            "kavra-share (tmpfs) artık " +
            books + " üzerine bağlı değil"));
  }
  EXPECT_EQ(manifests(), 1u);
  EXPECT_EQ(readFile(statePath(cfg(), f.ID)), state);
  EXPECT_EQ(readFile(folderFilePath(cfg(), kRootIdentityFile, f.ID)), identity);

  // The user says the empty folder is right: connected again, it is sent.
  connect(books);
  r = kavra({"once"});
  EXPECT_THAT(r.err, HasSubstr("books: 0 dosya istendi"));
  EXPECT_EQ(manifests(), 2u);
  EXPECT_THAT(lastManifest(), HasSubstr("\"files\":[]"));
}

// --- 2. Size caps -----------------------------------------------------------

// A preferences file of 100 MB (sparse) under a 64 MB address-space limit:
// `pause` replaces it as it replaces any damaged one, `status` and `resume`
// work, and a pass reports it as damaged. It used to abort every command.
TEST_F(Harden, AHugePreferencesFileIsDamagedNotFatalUnderAnAddressLimit) {
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve more address space than the limit";
  const std::string prefs = dir.sub("cfg/preferences.json");
  fs::create_directories(dir.sub("cfg"));
  auto huge = [&] {
    fs::remove(prefs);
    testing::writeFile(prefs, "");
    ASSERT_EQ(::truncate(prefs.c_str(), off_t{100} << 20), 0);
  };
  huge();
  ProcessResult r = testing::runLimited("-v 65536", KAVRA_BINARY, {"pause", "--config", cfg()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Eşitleme duraklatıldı. Sürdürmek için: kavra-desktop resume\n");
  auto p = loadPreferences(prefs);
  ASSERT_OK(p.err);
  EXPECT_TRUE(p.value.Paused);

  huge();
  for (const char* word : {"status", "resume"}) {
    r = testing::runLimited("-v 65536", KAVRA_BINARY, {word, "--config", cfg()});
    EXPECT_EQ(r.status, 0) << word << ": " << r.err;
  }
  huge();
  r = kavra({"once"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("tercih dosyası okunamadı, varsayılanlar kullanılıyor: read " +
                               prefs + ": file too large"));
  EXPECT_EQ(fs::file_size(prefs), uintmax_t{100} << 20);  // left alone by a pass
}

// --- 3. Text from elsewhere on a terminal -----------------------------------

// A folder whose name holds a right-to-left override and a C1 control, a
// hidden file whose name holds the 8-bit CSI, and a note with a bidi
// isolate: on a terminal every one is written out; on pipes the output is
// byte for byte what it always was.
TEST_F(Harden, OnATerminalForeignTextIsWrittenOutAndPipedOutputIsUnchanged) {
  const std::string name = "Kasa\u202e\u009bx";
  const std::string folder = dir.sub(name);
  writeSettled(folder + "/mizan.csv", "a");
  writeSettled(folder + "/.gizli\u009b1m", "b");
  srv.setNote("Not \u2067gnp.exe\u2069 \u009d0;x");
  connect(folder);
  ASSERT_EQ(kavra({"once"}).status, 0);

  ProcessResult piped = kavra({"status"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_THAT(piped.out, ::testing::StartsWith(folder + "\n"));  // as stored, as before
  EXPECT_THAT(piped.out, HasSubstr("  Kavra: Not \u2067gnp.exe\u2069 \\u009d0;x\n"));
  ProcessResult pipedDetails = kavra({"status", "--details"});
  EXPECT_THAT(pipedDetails.out, HasSubstr("      .gizli\u009b1m\n"));

  const std::string shownName = "Kasa\\u202e\\u009bx";
  for (const char* word : {"status", "--details", "--json", "once"}) {
    SCOPED_TRACE(word);
    std::vector<std::string> args = {"status"};
    if (std::string(word) == "once") args = {"once"};
    if (word[0] == '-') args.push_back(word);
    ProcessResult t = runOnTerminal(argv(args), opts());
    EXPECT_EQ(t.status, 0) << t.out;
    for (const char* raw : {"\u202e", "\u2067", "\u2069", "\u009b", "\u009d"}) {
      EXPECT_THAT(t.out, Not(HasSubstr(raw)));
    }
    if (std::string(word) == "once") continue;
    EXPECT_THAT(t.out, HasSubstr(shownName));
    EXPECT_THAT(t.out, HasSubstr("Not \\u2067gnp.exe\\u2069 \\u009d0;x"));
  }
  ProcessResult details = runOnTerminal(argv({"status", "--details"}), opts());
  EXPECT_THAT(details.out, HasSubstr("      .gizli\\u009b1m\r\n"));
  // The JSON on a terminal reads back to the same values.
  ProcessResult json = runOnTerminal(argv({"status", "--json"}), opts());
  std::string text = json.out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  simdjson::dom::parser parser;
  auto doc = parseJson(parser, text);
  ASSERT_OK(doc.err) << text;
  EXPECT_EQ(std::string_view(doc.value["folders"].at(0)["path"]), folder);
}

// --- 4. Closed standard streams ---------------------------------------------

// Started with standard error (and then every standard stream) closed, a
// pass writes its log lines nowhere: never into the pass lock file, which
// used to take descriptor 2.
TEST_F(Harden, ClosedStandardStreamsAreNotTakenByTheLockFile) {
  writeSettled(dir.sub("books/a.csv"), "a");
  Folder f = connect(dir.sub("books"));
  const std::string lock = folderFilePath(cfg(), kPassLockFile, f.ID);
  for (const char* closing : {"2>&-", "0<&- 1>&- 2>&-"}) {
    SCOPED_TRACE(closing);
    writeSettled(dir.sub("books/new-" + std::to_string(manifests()) + ".csv"), "n");
    std::vector<std::string> args = {"/bin/bash", "-c", std::string("exec \"$@\" ") + closing,
                                     "bash"};
    for (const std::string& a : argv({"once"})) args.push_back(a);
    ProcessResult r = testing::runProcess(args, opts());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(lock), "");
  }
  EXPECT_EQ(manifests(), 2u);  // the passes did run
}

// --- 5. Out-of-range values -------------------------------------------------

TEST_F(Harden, OutOfRangeValuesInOurFilesAndFlagsAreDamagedOrRefused) {
  ProcessResult r = kavra({"pause", "--for", "2400000h"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "süre en çok 87600h (10 yıl) olabilir; süresiz duraklatmak için --for vermeyin\n");
  EXPECT_FALSE(fs::exists(dir.sub("cfg/preferences.json")));

  writeSettled(dir.sub("books/a.csv"), "a");
  Folder f = connect(dir.sub("books"));
  ASSERT_EQ(kavra({"once"}).status, 0);
  // Counts that would add up past the largest integer.
  testing::writeFile(folderFilePath(cfg(), kSkippedFile, f.ID),
                     "{\"ignored\": {\"count\": 9223372036854775807, \"paths\": []},"
                     " \"too_new\": {\"count\": 9223372036854775807, \"paths\": []}}");
  r = kavra({"status", "--details"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, Not(HasSubstr("gönderilmeyen -")));
  EXPECT_THAT(r.out, Not(HasSubstr("9223372036854775807")));
  r = kavra({"status", "--json"});
  EXPECT_THAT(r.out, HasSubstr("\"not_sent\":0,"));

  // A progress file dated at the far past, or with escapes for a phase.
  const std::string now = std::to_string(wallNow().sec);
  for (const std::string& text :
       {std::string("{\"pid\":1,\"written\":-9223372036854775808,\"progress\":{\"phase\":"
                    "\"walking\",\"phase_text\":\"Taranıyor\"}}"),
        "{\"pid\":1,\"written\":" + now +
            ",\"progress\":{\"phase\":\"walking\",\"phase_text\":\"\\u001b[2J\\u001b]0;x\\u0007\"}"
            "}"}) {
    testing::writeFile(folderFilePath(cfg(), kProgressFile, f.ID), text);
    r = kavra({"status", "--details"});
    EXPECT_THAT(r.out, Not(HasSubstr("Şu anda")));
    EXPECT_THAT(r.out, Not(HasSubstr("\x1b")));
    r = kavra({"status", "--json"});
    EXPECT_THAT(r.out, HasSubstr("\"progress\":null"));
  }
}

}  // namespace
}  // namespace kavra
