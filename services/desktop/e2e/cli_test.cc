/*
 * Checks the desktop program's command line by exact exit status, standard output and standard
 * error. Most tests first write configuration and state files or start a development server, then
 * run the built program as a child process in a temporary home, and last inspect its output and
 * the files it left. The later groups call the entry with a fake window, and the log formatter,
 * inside the test process, with descriptors 1 and 2 sent to files for the length of the call. The
 * child sees only the environment and working directory a test hands it through `options`, so
 * expected paths and local times are the same on every machine.
 */
#include "terminal/cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "base/logline.h"
#include "sync/store/config_files.h"
#include "testing/devserver_fixture.h"
#include "testing/error_matchers.h"
#include "testing/process.h"
#include "testing/scoped.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using testing::ScopedEnv;

using namespace std::chrono_literals;
using testing::Child;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::readFile;
using testing::TempDir;
using testing::waitFor;
using testing::writeFile;

// An expected output kept in testdata/cli/, with "@SERVER@" standing for
// the build's default server and "@CONFIG@" for `config`.
std::string golden(const std::string& name, const std::string& config = "") {
  std::string text = readFile(std::string(KAVRA_TESTDATA) + "/cli/" + name);
  // An empty text would compare equal to a program that printed nothing, so it is reported here
  // with the file's name.
  EXPECT_FALSE(text.empty()) << name;
  // With the default empty `config` each "@CONFIG@" is simply cut out, so a text that holds the
  // mark needs the caller to pass a path.
  for (auto [mark, value] : {std::pair<std::string, std::string>{"@SERVER@", KAVRA_DEFAULT_SERVER},
                             {"@CONFIG@", config}}) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      text.replace(at, mark.size(), value);
      // The search goes on behind the inserted value. A value that held its own mark would
      // otherwise be found and replaced forever. With an 8-byte mark at offset 10 and the value
      // "/c", the next search starts at 12.
      at += value.size();
    }
  }
  return text;
}

// The whole output of `status` when nothing is connected, final line break included, since the
// tests compare it for equality.
const std::string kNoFolders =
    "Bağlı klasör yok. Panelde \"Bağlantı ekle → Bu bilgisayar\" ile kod alın.\n";

// A failed stat for whatever reason counts as absent, and so does a link whose target is gone,
// because stat follows links.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A home folder, a working directory and the real program.
class Cli : public ::testing::Test {
 protected:
  // These four only build paths. SetUp creates `home` and `work`; the others stay absent until a
  // test or the program writes them, which is what lets tests assert that a command created
  // nothing.
  std::string home() const { return tmp_.sub("home"); }
  std::string work() const { return tmp_.sub("work"); }
  // Holds for the Linux rule while XDG_CONFIG_HOME is unset, as `options` arranges.
  std::string defaultConfig() const { return home() + "/.config/Kavra/desktop.json"; }
  std::string configAt(const std::string& rel) const { return tmp_.sub(rel); }

  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
    // folders.
    ASSERT_EQ(::mkdir(home().c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(work().c_str(), 0700), 0);
  }

  // HOME keeps the child away from the real user's configuration, and XDG_CONFIG_HOME must go
  // because an absolute value there wins over HOME. The time zone is fixed because `status` prints
  // local times. A test that wants its own XDG_CONFIG_HOME also clears `unsetEnv`.
  ProcessOptions options(const std::string& tz = "UTC") const {
    ProcessOptions o;
    o.env = {{"HOME", home()}, {"TZ", tz}};
    o.unsetEnv = {"XDG_CONFIG_HOME"};
    o.cwd = work();
    return o;
  }

  ProcessResult run(std::vector<std::string> args, const ProcessOptions& o) const {
    // Callers list only what follows the program's name; the vector is taken by value, so this
    // insertion stays local.
    args.insert(args.begin(), KAVRA_BINARY);
    return testing::runProcess(args, o);
  }
  ProcessResult run(std::vector<std::string> args) const { return run(std::move(args), options()); }

  // The listing the flag parser prints for a subcommand.
  static std::string listing(const std::string& word, const std::string& configDefault) {
    return golden("listing_" + word + ".txt", configDefault);
  }

  TempDir tmp_;
};

// --- Choosing the form and the usage text ---------------------------------------

TEST_F(Cli, NoSubcommandWordPrintsTheUsageWithStatus2) {
  // Near misses of valid forms: words match by exact case and without trailing blanks, a flag
  // before the word is refused even when the word is valid, "-psn" lacks the underscore that the
  // window form needs, and "--hidden=" is not "--hidden".
  const std::vector<std::vector<std::string>> cases = {
      {"foo"},
      {"Status"},
      {"STATUS"},
      {"Connect", "--server", "x"},
      {"-hidden"},
      {"-psn"},
      {"-psn", "--hidden"},
      {"--config", configAt("c.json"), "status"},
      {"-config=x", "status"},
      {"-h"},
      {"--help"},
      {""},
      {"status "},
      {"--hidden="},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ProcessResult r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, golden("usage.txt"));
  }
  // A refused call must not leave even an empty configuration directory behind.
  EXPECT_FALSE(exists(home() + "/.config"));
}

TEST_F(Cli, RejectedFlagsPrintOneComplaintAndTheListingWithStatus2) {
  struct Case {
    std::vector<std::string> args;
    std::string complaint;
  };
  // The complaint names a flag with one dash however many were typed, except for bad syntax, which
  // is quoted as given. "30" fails for lack of a unit and "1d" because a day is not an accepted
  // one.
  const Case cases[] = {
      {{"status", "--nope"}, "flag provided but not defined: -nope"},
      {{"status", "--Config", "x"}, "flag provided but not defined: -Config"},
      {{"status", "--hidden"}, "flag provided but not defined: -hidden"},
      {{"once", "--config"}, "flag needs an argument: -config"},
      {{"run", "--interval", "30"}, "invalid value \"30\" for flag -interval: parse error"},
      {{"run", "-interval=1d"}, "invalid value \"1d\" for flag -interval: parse error"},
      {{"run", "--interval"}, "flag needs an argument: -interval"},
      {{"connect", "--server"}, "flag needs an argument: -server"},
      {{"connect", "--interval", "5s"}, "flag provided but not defined: -interval"},
      {{"remove", "---folder", "x"}, "bad flag syntax: ---folder"},
      {{"window", "--hidden=maybe"}, "invalid boolean value \"maybe\" for -hidden: parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcessResult r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // Complaint first, then the listing of the word that was typed. The listing shows the default
    // configuration path even where `--config` was part of the faulty call.
    EXPECT_EQ(r.err, c.complaint + "\n" + listing(c.args[0], defaultConfig()));
  }
}

TEST_F(Cli, HelpPrintsTheListingWithStatus0) {
  struct Case {
    std::vector<std::string> args;
  };
  // Parsing ends at the help flag: in the last case the unknown "--nope" behind it is never
  // reported and the status stays 0. Flags before it do not matter as long as they are valid.
  const Case cases[] = {
      {{"status", "-h"}},
      {{"connect", "--help"}},
      {{"run", "-help"}},
      {{"once", "--h"}},
      {{"remove", "-h"}},
      {{"window", "--hidden", "-h"}},
      {{"run", "--interval", "5s", "--help", "--nope"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcessResult r = run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // Requested help also goes to standard error, the same text as after a complaint but without
    // the complaint line.
    EXPECT_EQ(r.err, listing(c.args[0], defaultConfig()));
  }
}

TEST_F(Cli, ListingShowsTheDefaultConfigurationPathOfTheUser) {
  ProcessOptions o = options();
  o.env["XDG_CONFIG_HOME"] = tmp_.sub("xdg");
  // The base options list this variable for removal, so the list is emptied for the value above to
  // reach the child.
  o.unsetEnv.clear();
  ProcessResult r = run({"once", "-h"}, o);
  EXPECT_EQ(r.err, listing("once", tmp_.sub("xdg") + "/Kavra/desktop.json"));

  o = options();
  // An empty HOME counts as none, which leaves no configuration directory at all; the default then
  // becomes a bare file name relative to the working directory.
  o.env["HOME"] = "";
  r = run({"once", "-h"}, o);
  EXPECT_EQ(r.err, listing("once", ".kavra-desktop.json"));
}

// --- status -----------------------------------------------------------------------

Folder folder(const std::string& id, const std::string& path, const std::string& company,
              bool revoked = false) {
  // Filled by position, so this must follow the member order of `Folder`. The third value is the
  // last part of the path: "/data/gece" gives "gece", and a path without a slash is taken whole,
  // since npos + 1 wraps to 0.
  return {id,      path,   path.substr(path.rfind('/') + 1), "https://kavra.example", "tok-" + id,
          company, revoked};
}

Time at(const char* rfc3339) {
  auto t = parseRFC3339(rfc3339);
  // A stamp that does not parse fails the test but does not stop it; `t.value` is returned all the
  // same.
  EXPECT_OK(t.err) << rfc3339;
  return t.value;
}

TEST_F(Cli, StatusWithoutConfigurationSaysNoFolders) {
  ProcessResult r = run({"status"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kNoFolders);
  EXPECT_EQ(r.err, "");
  // Asking for the status only reads: neither the default directory nor, below, the one named by
  // `--config` may appear.
  EXPECT_FALSE(exists(home() + "/.config"));

  r = run({"status", "--config", configAt("none/desktop.json")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kNoFolders);
  EXPECT_FALSE(exists(configAt("none")));
}

TEST_F(Cli, StatusListsEveryFolderInBothKindsOfTimeZone) {
  const std::string config = configAt("conf/desktop.json");
  Config c;
  // Each folder stands for one state of affairs. This one gets no state file, so it has never been
  // synchronised.
  c.upsert(folder("id-never", "/data/hiç", "Hiç A.Ş."));
  c.upsert(folder("id-note", "/data/notlu", "Notlu Ltd"));
  c.upsert(folder("id-revoked", "/data/kaldırılmış", "Eski", true));
  c.upsert(folder("id-nocompany", "/data/şirketsiz", ""));
  c.upsert(folder("id-empty", "/data/boş", "Boş"));
  c.upsert(folder("id-damaged", "/data/bozuk", "Bozuk"));
  c.upsert(folder("id-offset", "/data/gece", "Gece"));
  ASSERT_OK(c.save(config));

  FolderState note;
  note.Files["a.csv"] = {1, 2, {}};
  note.Files["b/c.csv"] = {3, 4, {}};
  note.Note = "2 dosya bekleniyor";
  note.LastRun = at("2024-03-05T11:07:10Z");
  ASSERT_OK(writeState(statePath(config, "id-note"), note));

  // A revoked folder with a complete state. Its note differs from the one above, so the expected
  // text tells whether a revoked folder's state is printed.
  FolderState revoked = note;
  revoked.Note = "görülmemeli";
  ASSERT_OK(writeState(statePath(config, "id-revoked"), revoked));

  FolderState noCompany;
  noCompany.Files["x"] = {};
  // Istanbul is three hours ahead of UTC, so this instant is 01:30 on 1 January 2025 there and
  // still 31 December 2024 in UTC: day, month and year all differ between the two expected texts.
  noCompany.LastRun = at("2024-12-31T22:30:59.999+00:00");
  ASSERT_OK(writeState(statePath(config, "id-nocompany"), noCompany));

  // A pass that ran and found no files, as opposed to a folder that has had no pass.
  FolderState empty;
  empty.LastRun = at("2025-06-01T00:00:00Z");
  empty.Files.clear();
  ASSERT_OK(writeState(statePath(config, "id-empty"), empty));

  // JSON cut off inside a string. One unreadable state file must not make `status` fail or hide
  // the other folders, so the runs below still expect status 0 and an empty standard error.
  writeFile(statePath(config, "id-damaged"),
            "{\"files\": {\"a\": {\"size\": 1}}, \"last_run\": \"2024-");

  FolderState offset;
  offset.LastRun = at("2024-07-01T02:15:00+03:00");  // 23:15 the day before in UTC
  offset.Note = "gece";
  ASSERT_OK(writeState(statePath(config, "id-offset"), offset));

  struct Case {
    const char* tz;
    const char* golden;
  };
  // The files on disk stay the same for both runs; only TZ changes, so a difference in output can
  // come from nothing but the conversion to local time.
  const Case cases[] = {{"Europe/Istanbul", "status_istanbul.txt"}, {"UTC", "status_utc.txt"}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.tz);
    ProcessResult r = run({"status", "--config", config}, options(tc.tz));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, golden(tc.golden));
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Cli, StatusShowsTheFolderServerNotTheConfigurationServer) {
  Config c;
  c.Server = "https://other.example";
  c.upsert(folder("id", "/d", "Ş"));
  ASSERT_OK(c.save(defaultConfig()));
  ProcessResult r = run({"status"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "/d\n  Ş · https://kavra.example\n  Henüz eşitlenmedi.\n");
}

TEST_F(Cli, StatusStopsParsingAtAStrayWord) {
  Config c;
  c.upsert(folder("id", "/varsayılan", "V"));
  ASSERT_OK(c.save(defaultConfig()));
  const std::string other = configAt("other.json");
  // Invalid on purpose: if `--config` took effect, the command would fail, as the last run here
  // confirms. The first two runs succeed only because a stray word or "--" ends the flags and the
  // default configuration is used.
  writeFile(other, "not json");

  ProcessResult r = run({"status", "stray", "--config", other});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "/varsayılan\n  V · https://kavra.example\n  Henüz eşitlenmedi.\n");
  EXPECT_EQ(r.err, "");

  r = run({"status", "--", "--config", other});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "/varsayılan\n  V · https://kavra.example\n  Henüz eşitlenmedi.\n");

  r = run({"status", "--config", other});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

TEST_F(Cli, StatusOfADamagedConfigurationIsTheDecoderErrorWithStatus1) {
  const std::string config = configAt("desktop.json");
  // An empty file is not treated like a missing one: it is an error, where no file at all means no
  // folders.
  writeFile(config, "");
  ProcessResult r = run({"status", "-config=" + config});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ayar dosyası bozuk: " + config +
                       ", satır 1 okunamadı. Dosyayı düzeltin ya da bir kopyasını alıp silin; "
                       "sonra klasörleri yeniden bağlayın (ayrıntı: unexpected end of JSON "
                       "input)\n");
  // The damaged file has to survive the failed read, so that the user can still repair or copy it.
  EXPECT_EQ(readFile(config), "");

  // Valid JSON of the wrong shape. The wording is left open here; what counts is a single line,
  // checked by the first line break being the last character.
  writeFile(config, "{\"folders\": 3}");
  r = run({"status", "-config=" + config});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.back(), '\n');
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);

  // A directory opens but cannot be read as a file, so the message comes from the read and not
  // from the decoder.
  r = run({"status", "-config", tmp_.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "read " + tmp_.path() + ": is a directory\n");
}

TEST_F(Cli, StatusFollowsXdgConfigHome) {
  Config c;
  c.upsert(folder("id", "/xdg", "X"));
  ASSERT_OK(c.save(tmp_.sub("xdg/Kavra/desktop.json")));
  ProcessOptions o = options();
  o.env["XDG_CONFIG_HOME"] = tmp_.sub("xdg");
  o.unsetEnv.clear();
  ProcessResult r = run({"status"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "/xdg\n  X · https://kavra.example\n  Henüz eşitlenmedi.\n");
}

// --- connect, once, remove, run against the development server ------------------

TEST_F(Cli, ConnectWithoutServerFailsAndWritesNothing) {
  const std::string config = configAt("conf/desktop.json");
  ProcessResult r = run({"connect", "--config", config, "--code", "K7QM-2XDP", "--folder", work()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Kavra adresi anlaşılmadı: \"\"\n");
  // The address is refused before anything is stored, so the parent directory of the configuration
  // is absent too.
  EXPECT_FALSE(exists(configAt("conf")));

  r = run({"connect", "--server", "http://kavra.example", "--config", config});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Kavra adresi https ile başlamalı: \"http://kavra.example\"\n");
  EXPECT_FALSE(exists(configAt("conf")));
}

TEST_F(Cli, ConnectOfAFileIsFolderNotFound) {
  testing::DevServerFixture srv;
  writeFile(work() + "/file.txt", "x");
  // Server and code are good, which leaves the folder as the only reason to fail. The relative
  // name is resolved against the child's working directory, hence the full path in the message.
  ProcessResult r = run({"connect", "--server", srv.url(), "--code", srv.issueCode(), "--folder",
                         "file.txt", "--config", configAt("c.json")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "klasör bulunamadı: " + work() + "/file.txt\n");
  EXPECT_FALSE(exists(configAt("c.json")));
}

// A file old enough for the scanner to take it.
void writeFileLongAgo(const std::string& path, const std::string& data) {
  writeFile(path, data);
  // An hour back, in nanoseconds since the epoch. This must follow the write, which would set the
  // modification time to now again.
  testing::setModTime(path, (wallNow().sec - 3600) * 1'000'000'000LL);
}

// A stamp, a message and one line break. Used with regex_match it has to cover the whole text, so
// it also proves that exactly one line was logged.
const std::regex kLogLine(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d [^\n]*\n)");

TEST_F(Cli, ConnectOnceStatusAndRemoveWorkTogether) {
  testing::DevServerFixture srv;
  srv.setNote("Ocak dökümü bekleniyor");
  srv.setCompany("Defter & Mizan Ltd.");
  const std::string config = configAt("conf/desktop.json");
  const std::string dir = work() + "/Mizan 2024";
  writeFileLongAgo(dir + "/a.csv", "1;2;3\n");
  writeFileLongAgo(dir + "/alt/b.txt", "merhaba");

  // Without --folder the working directory is connected.
  ProcessOptions inDir = options();
  inDir.cwd = dir;
  ProcessResult r =
      run({"connect", "--server", srv.url(), "--code", srv.issueCode(), "--config", config}, inDir);
  // Fatal, because the later steps all need the connection.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\"Mizan 2024\" klasörü Defter & Mizan Ltd. şirketine bağlandı. Eşitlemek için: "
            "kavra-desktop run\n");
  EXPECT_EQ(r.err, "");
  auto cfg = loadConfig(config);
  ASSERT_OK(cfg.err);
  ASSERT_EQ(cfg.value.folders().size(), 1u);
  // A copy, so the ID and the token are still at hand after the folder has been removed from the
  // configuration.
  const Folder connected = cfg.value.folders()[0];
  EXPECT_EQ(connected.Path, dir);

  r = run({"once", "--config", config});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_match(r.err, kLogLine)) << r.err;
  EXPECT_NE(r.err.find(" Mizan 2024: 2 dosya istendi, 2 gönderildi, 0 gönderilemedi\n"),
            std::string::npos)
      << r.err;
  // Files in subfolders are stored under their path relative to the connected folder.
  EXPECT_EQ(srv.stored(connected.ID, "alt/b.txt"), "merhaba");

  // After uploads the next pass asks again and logs its line; then nothing
  // has changed and the pass is silent.
  r = run({"once", "--config", config});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_match(r.err, kLogLine)) << r.err;
  EXPECT_NE(r.err.find(" Mizan 2024: 0 dosya istendi, 0 gönderildi, 0 gönderilemedi\n"),
            std::string::npos)
      << r.err;
  r = run({"once", "--config", config});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  r = run({"status", "--config", config});
  EXPECT_EQ(r.status, 0);
  // Both the count and the server's note come from the last pass. The part of the line before them
  // holds the time of that pass, which the test cannot know, so only this piece is searched for.
  EXPECT_NE(r.out.find(" · 2 dosya izleniyor\n  Kavra: Ocak dökümü bekleniyor\n"),
            std::string::npos)
      << r.out;

  // The path is cleaned first, so a trailing slash matches.
  r = run({"remove", "--config", config, "--folder", "./Mizan 2024/"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "Klasör bu bilgisayarda bırakıldı. Kavra'daki bağlantıyı \"Bulut klasörleri\" sayfasından "
      "kaldırın.\n");
  EXPECT_EQ(r.err, "");
  // Removal takes the state file along with the entry; a leftover would stay under an ID that no
  // configuration names.
  EXPECT_FALSE(exists(statePath(config, connected.ID)));
  EXPECT_EQ(readFile(config).find(connected.ID), std::string::npos);

  // The same folder again, by its full path: a second removal is an error, not a silent success.
  r = run({"remove", "--config", config, "--folder", dir});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "bağlı değil: " + dir + "\n");

  // No folders: once prints nothing at all, status says so.
  r = run({"once", "--config", config});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  r = run({"status", "--config", config});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kNoFolders);
}

// A folder whose connection was revoked: one line that never carries the
// token, the mark in the configuration file, and no request after that.
TEST_F(Cli, ARevokedFolderIsReportedOnceAndThenLeftAlone) {
  testing::DevServerFixture srv;
  const std::string config = configAt("conf/desktop.json");
  writeFileLongAgo(work() + "/a.csv", "a");
  // No `--folder`, so the child's working directory is connected, and its last part, "work", is
  // the name in the log line below.
  ProcessResult r =
      run({"connect", "--server", srv.url(), "--code", srv.issueCode(), "--config", config});
  ASSERT_EQ(r.status, 0) << r.err;
  // Copied out at once, because the loaded configuration is a temporary that ends with this
  // statement.
  const Folder connected = loadConfig(config).value.folders().at(0);
  ASSERT_EQ(srv.revokeFolder(connected.ID), 1);

  r = run({"once", "--config", config});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_match(r.err, kLogLine)) << r.err;
  EXPECT_NE(r.err.find(" work: bağlantı panelden kaldırılmış; klasörü yeniden bağlamak için "
                       "panelden yeni kod alın\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find(connected.Token), std::string::npos);
  EXPECT_TRUE(loadConfig(config).value.folders().at(0).Revoked);

  // Every request counts, not just manifests, so an equal number after the next pass means the
  // server was not contacted at all.
  size_t before = srv.requests().size();
  r = run({"once", "--config", config});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(srv.requests().size(), before);
}

TEST_F(Cli, RemoveLooksUpTheWorkingDirectoryAndNeverFollowsLinks) {
  const std::string config = configAt("desktop.json");
  Config c;
  c.upsert(folder("id", work(), "W"));
  ASSERT_OK(c.save(config));
  // The link leads to the very folder that is connected. It is still looked up under its own name
  // and not found, so the entry under the real path stays.
  ASSERT_EQ(::symlink(work().c_str(), tmp_.sub("link").c_str()), 0);

  ProcessResult r = run({"remove", "--config", config, "--folder", tmp_.sub("link")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bağlı değil: " + tmp_.sub("link") + "\n");

  r = run({"remove", "--config", config});
  EXPECT_EQ(r.status, 0) << r.err;
  // The exact bytes of an emptied configuration: the list is written as [] and the unset server
  // does not appear.
  EXPECT_EQ(readFile(config), "{\n  \"folders\": []\n}");
}

// A development server whose manifest replies are held back for a while,
// and a folder connected to it.
class RunCli : public Cli {
 protected:
  void SetUp() override {
    // The base creates `work`, which the file below is written into.
    Cli::SetUp();
    writeFileLongAgo(work() + "/a.csv", "a");
    srv_.setHook([this](const DevRequest& r) -> std::optional<DevReply> {
      if (r.path == "/api/desktop/manifest") {
        // Counted before the delay, so a test can see that a manifest has arrived while its reply
        // is still held back. Returning nothing leaves the answer to the server itself.
        manifests_++;
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs_.load()));
      }
      return std::nullopt;
    });
    ProcessResult r = run({"connect", "--server", srv_.url(), "--code", srv_.issueCode(),
                           "--folder", work(), "--config", config_});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  std::string folderID() const {
    auto c = loadConfig(config_);
    return c.value.folders().empty() ? "" : c.value.folders()[0].ID;
  }

  // Unlike `run` of the base, `Child` takes the complete command line, so the program's path comes
  // first.
  std::vector<std::string> runArgs(const std::string& interval) const {
    return {KAVRA_BINARY, "run", "--config", config_, "--interval", interval};
  }

  testing::DevServerFixture srv_;
  // May use `configAt` here because the base class, and with it the temporary directory, is built
  // before these members.
  std::string config_ = configAt("desktop.json");
  // Shared between the test and the server's hook, hence atomic. The delay starts at 0, so
  // connecting in SetUp is not slowed.
  std::atomic<int> manifests_{0};
  std::atomic<int> holdMs_{0};
};

TEST_F(RunCli, SignalDuringThePassLetsThePassFinishThenEndsWith0) {
  // Set before the child starts, so its first manifest is held. The signal goes out soon after the
  // request arrives; of the 1500 ms, 500 may pass unnoticed before the lower bound of 1 s below
  // would fail.
  holdMs_ = 1500;
  Child child(runArgs("1h"), options());
  ASSERT_TRUE(waitFor([&] { return manifests_ > 0; }, 10s));
  auto signalled = std::chrono::steady_clock::now();
  child.signal(SIGINT);  // a second one would cut the pass (controls_test.cc)
  ProcessResult r = child.wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_GE(std::chrono::steady_clock::now() - signalled, 1s);
  EXPECT_NE(r.err.find(": 1 dosya istendi, 1 gönderildi, 0 gönderilemedi\n"), std::string::npos)
      << r.err;
  // The interval of an hour rules out a second pass, so one manifest means the signalled pass was
  // completed, not begun again.
  EXPECT_EQ(manifests_, 1);
}

TEST_F(RunCli, SignalDuringTheWaitEndsItAtOnce) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    // Without a state file the pass sends its manifest and logs a line at its end.
    ::unlink(statePath(config_, folderID()).c_str());
    // The counter runs on through both signals, so each round compares with its own starting
    // value.
    int before = manifests_;
    Child child(runArgs("1h"), options());
    ASSERT_TRUE(
        waitFor([&] { return child.errSoFar().find(" dosya istendi") != std::string::npos; }, 10s));
    // The log line appears at the end of the pass; this gives the child time to go from there into
    // its wait.
    std::this_thread::sleep_for(200ms);
    auto signalled = std::chrono::steady_clock::now();
    child.signal(sig);
    ProcessResult r = child.wait();
    EXPECT_EQ(r.status, 0);
    // Far below the hour it would otherwise sleep, yet roomy enough for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
    EXPECT_EQ(manifests_, before + 1);
  }
}

TEST_F(RunCli, IntervalOfZeroMakesPassesWithoutAPause) {
  Child child(runArgs("0"), options());
  std::set<std::string> runs;
  // Each finished pass stores a new time, and the set drops repeated readings of the same one, so
  // three entries mean three passes. A zero time means that no pass has been recorded yet and is
  // skipped.
  ASSERT_TRUE(waitFor(
      [&] {
        FolderState s = loadState(statePath(config_, folderID()));
        if (!s.LastRun.isZero()) runs.insert(formatRFC3339(s.LastRun));
        return runs.size() >= 3;
      },
      20s));
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait().status, 0);
}

// --- The entry in this process, with a fake window -------------------------------

struct Captured {
  int status = 0;
  std::string out, err;
};

// Runs the entry with standard output and error going to files.
Captured capture(const std::function<int()>& fn) {
  TempDir dir;
  // Text still in the buffers would otherwise be written after the switch and end up in the files.
  std::fflush(stdout);
  std::fflush(stderr);
  int outFd = ::open(dir.sub("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int errFd = ::open(dir.sub("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Duplicates of the real outputs, needed to put them back. Descriptors 1 and 2 belong to the
  // whole process, so output from threads started by `fn` is captured too.
  int savedOut = ::dup(1), savedErr = ::dup(2);
  ::dup2(outFd, 1);
  ::dup2(errFd, 2);
  Captured c;
  c.status = fn();
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  for (int fd : {outFd, errFd, savedOut, savedErr}) ::close(fd);
  // Read before returning, since `dir` goes out of scope with the function.
  c.out = readFile(dir.sub("out"));
  c.err = readFile(dir.sub("err"));
  return c;
}

// What the fake window saw. The values are copied during the call, so they can be checked after
// the entry has returned.
struct WindowCall {
  bool called = false;
  bool hidden = false;
  std::string configPath;
  Duration refresh{0};
  bool hasLogf = false;
};

TEST(Entry, WindowFormIsChosenFromTheFirstArgumentOnly) {
  ScopedEnv home("HOME", "/home/kavra");
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  const std::string def = "/home/kavra/.config/Kavra/desktop.json";
  struct Case {
    std::vector<std::string> args;
    bool hidden;
    std::string config;
  };
  // A leading "--hidden" or an argument that begins with "-psn_" opens the window, and what
  // follows is ignored: "/x.json" and the later "--hidden" have no effect. Only the word "window"
  // has its flags parsed.
  const Case cases[] = {
      {{}, false, def},
      {{"--hidden"}, true, def},
      {{"--hidden", "--config", "/x.json"}, true, def},
      {{"-psn_0_12345"}, false, def},
      {{"-psn_"}, false, def},
      {{"-psn_0_12345", "--hidden"}, false, def},
      {{"window"}, false, def},
      {{"window", "--hidden", "--config", "/x.json"}, true, "/x.json"},
      {{"window", "-hidden=false", "-config=rel.json"}, false, "rel.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    WindowCall call;
    Captured out = capture([&] {
      return runEntry(c.args, [&](Agent& agent, bool hidden) {
        call = {true, hidden, agent.ConfigPath, agent.Refresh, bool(agent.Logf)};
        return Error();
      });
    });
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, "");
    EXPECT_TRUE(call.called);
    EXPECT_EQ(call.hidden, c.hidden);
    EXPECT_EQ(call.configPath, c.config);
    EXPECT_EQ(call.refresh, 600s);
    EXPECT_TRUE(call.hasLogf);
  }
}

TEST(Entry, WindowErrorIsPrintedWithStatus1) {
  // The window's error takes the same way out whether the window was opened without arguments or
  // by its word.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"window"}}) {
    Captured out = capture(
        [&] { return runEntry(args, [](Agent&, bool) { return newError("pencere açılamadı"); }); });
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, "pencere açılamadı\n");
  }
}

// --- Log lines ----------------------------------------------------------------------

TEST(LogLine, HasTheLocalStampAndOneLineBreak) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv. Afterwards `old` only serves to
  // tell a variable that was unset from one that was empty.
  std::string saved = old ? old : "";
  ::setenv("TZ", "Europe/Istanbul", 1);
  ::tzset();
  // 22:30:05.9 UTC is 01:30:05 the next day in Istanbul, which here is also the next year. The
  // fraction is dropped, not rounded up to 06.
  Time t = at("2024-12-31T22:30:05.9Z");
  EXPECT_EQ(formatLogLine(t, "klasör: 1 dosya"), "2025/01/01 01:30:05 klasör: 1 dosya\n");
  EXPECT_EQ(formatLogLine(t, "zaten\n"), "2025/01/01 01:30:05 zaten\n");
  EXPECT_EQ(formatLogLine(t, ""), "2025/01/01 01:30:05 \n");
  // Whatever a message holds, it stays one line and moves no cursor.
  EXPECT_EQ(formatLogLine(t, "iki\nsatır"), "2025/01/01 01:30:05 iki\\x0asatır\n");
  // The final line break is taken as the line's own, while escape and bell are spelled out as \x1b
  // and \x07. Letters beyond ASCII pass unchanged.
  EXPECT_EQ(formatLogLine(t, "not: \x1b[2J\a şğ\n"), "2025/01/01 01:30:05 not: \\x1b[2J\\x07 şğ\n");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The same instant after the change of zone, so the stamp follows the zone in force at the time
  // of the call.
  EXPECT_EQ(formatLogLine(t, "x"), "2024/12/31 22:30:05 x\n");
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST(LogLine, LinesFromManyThreadsNeverMix) {
  Captured out = capture([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 200; ++i)
          logLine("iş " + std::to_string(t) + " " + std::string(300, 'a' + t));
      });
    }
    // All threads must end before `capture` restores the outputs, or late lines would miss the
    // file.
    for (auto& th : threads) th.join();
    return 0;
  });
  const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d iş (\d) ([a-h]{300}))");
  size_t count = 0, pos = 0;
  while (pos < out.err.size()) {
    size_t nl = out.err.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    std::smatch m;
    std::string text = out.err.substr(pos, nl - pos);
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    // The digit names the thread and fixes its letter: thread 3 writes 300 times "d". A piece of
    // another thread's line inside would break this or the pattern above.
    EXPECT_EQ(m[2].str(), std::string(300, static_cast<char>('a' + std::stoi(m[1].str()))));
    ++count;
    pos = nl + 1;
  }
  // 8 threads with 200 lines each; together with the checks per line, none was lost, split or
  // joined.
  EXPECT_EQ(count, 1600u);
}

}  // namespace
}  // namespace kavra
