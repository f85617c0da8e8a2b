// Start at login: the login item's text and place, its file modes, and the executable's path.
#include "platform/autostart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "testing/error_matchers.h"
#include "testing/scoped.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using testing::ScopedEnv;
using testing::ScopedUmask;

using ::kavra::testing::readFile;
using ::kavra::testing::TempDir;
using ::kavra::testing::writeFile;

// Sets an environment variable for one test and puts the old value back.
struct CommandResult {
  // Stays -1 when the shell cannot be started, so a check for 0 fails then too.
  int status = -1;
  std::string output;
};

// Runs a shell command and collects its standard output and error.
CommandResult run(const std::string& command) {
  CommandResult r;
  // Standard error joins the output, so a failed check can print the tool's own message and a
  // check for empty output covers warnings as well.
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  // This is the wait status, not the bare exit code: only 0 means a normal exit with code 0, and
  // the callers compare with nothing else.
  r.status = ::pclose(p);
  return r;
}

using testing::modeOf;

constexpr const char* kPlistName = "Library/LaunchAgents/com.orbelan.kavra.desktop.plist";

class LaunchAgentTest : public ::testing::Test {
 protected:
  // Members are built in this order: env_ and file_ both read home_'s path, so home_ must stay
  // first.
  TempDir home_;
  ScopedEnv env_{"HOME", home_.path().c_str()};
  std::string file_ = home_.sub(kPlistName);
};

TEST_F(LaunchAgentTest, FileLiesInLibraryLaunchAgentsOfHome) {
  // The folder x does not exist, so the "x/.." has to be removed from the text alone, without
  // asking the file system. file_ comes from the tidy path and is what must result.
  ScopedEnv untidy("HOME", (home_.path() + "//./x/..//").c_str());
  auto got = launchAgentFile();
  ASSERT_OK(got.err);
  EXPECT_EQ(got.value, file_);
}

TEST(LaunchAgent, HomeMissingIsAnErrorEverywhere) {
  // A null pointer leaves HOME unset and "" sets it to nothing; both must give the same error from
  // each entry point.
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(home ? "empty" : "unset");
    ScopedEnv env("HOME", home);
    EXPECT_EQ(launchAgentFile().err.text(), "$HOME is not defined");
    auto enabled = autostartEnabled();
    EXPECT_FALSE(enabled.value);
    EXPECT_EQ(enabled.err.text(), "$HOME is not defined");
    EXPECT_EQ(setAutostart(true, "/x").text(), "$HOME is not defined");
    // Switching off fails as well: without a home there is no telling whether an item exists, so
    // it is not taken for already off.
    EXPECT_EQ(setAutostart(false, "").text(), "$HOME is not defined");
  }
}

TEST_F(LaunchAgentTest, WritesTheGoldenTextForAPlainPath) {
  ASSERT_OK(setAutostart(true, "/Applications/Kavra.app/Contents/MacOS/Kavra"));
  // Compared byte for byte, so a change in the item's layout or keys needs the golden file changed
  // with it.
  EXPECT_EQ(readFile(file_), readFile(std::string(KAVRA_TESTDATA) + "/launch_agent.plist"));
}

// Every path must come back unchanged from a real property-list reader.
TEST_F(LaunchAgentTest, PropertyListReaderGetsThePathBack) {
  struct Case {
    // An empty want stands for the path itself. Only the last case differs: 0x01 may not appear in
    // XML and 0xff is not UTF-8, so each comes back as U+FFFD, the bytes EF BF BD.
    std::string path, want;
  };
  const std::vector<Case> cases = {
      {"/Users/ali/Apps/Kavra.app/Contents/MacOS/Kavra", ""},
      {"/Users/ali/Ar&Ge/Kavra", ""},
      {"/Users/ali/Ali'nin/Kavra", ""},
      {"/Users/ali/\"tırnak\"/Kavra", ""},
      {"/Users/ali/Yeni Klasör/Kavra", ""},
      {"/Users/ali/$HOME/Kavra", ""},
      {"/Users/ali/<a>&amp;/Kavra", ""},
      {"/Users/ali/tab\there/line\nnext\rret/Kavra", ""},
      {"/Users/ali/bad\x01\xff/Kavra", "/Users/ali/bad\xEF\xBF\xBD\xEF\xBF\xBD/Kavra"},
  };
  // One reader run for all cases: it prints each path followed by a NUL.
  const std::string script =
      "import plistlib,sys\n"
      "for f in sys.argv[1:]:\n"
      "  d=plistlib.load(open(f,'rb'))\n"
      "  assert d['Label']=='com.orbelan.kavra.desktop', d\n"
      "  assert d['ProgramArguments'][1:]==['--hidden'], d\n"
      "  assert d['RunAtLoad'] is True and d['LimitLoadToSessionType']=='Aqua', d\n"
      "  assert len(d)==4 and len(d['ProgramArguments'])==2, d\n"
      "  sys.stdout.buffer.write(d['ProgramArguments'][0].encode()+b'\\0')\n";
  writeFile(home_.sub("read.py"), script);
  // Both grow in the order of the cases, so the reader's output can be compared as one string.
  std::string files, want;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.path);
    ASSERT_OK(setAutostart(true, c.path));
    std::string text = readFile(file_);
    // The count holds for each path, the one with a line feed included: written raw, that one
    // would make it 18, and an XML reader would turn a raw carriage return into a line feed.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 17);
    EXPECT_EQ(text.back(), '\n');
    // The next case overwrites file_, so each text is kept under a name of its own until the
    // single reader run.
    std::string copy = home_.sub("case" + std::to_string(i) + ".plist");
    writeFile(copy, text);
    files += " " + copy;
    // NUL ends each path because no path can hold one, while a line feed occurs inside one of the
    // cases.
    want += (c.want.empty() ? c.path : c.want) + '\0';
  }
  CommandResult r = run("/usr/bin/python3 " + home_.sub("read.py") + files);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, want);
}

TEST_F(LaunchAgentTest, CreatesFoldersAndFileWithTheirModes) {
  // With no mask, the modes found below are exactly those asked for when creating, whatever the
  // umask of the shell running the tests.
  ScopedUmask mask(0);
  ASSERT_OK(setAutostart(true, "/Applications/Kavra.app/Contents/MacOS/Kavra"));
  EXPECT_EQ(modeOf(home_.sub("Library")), 0755);
  EXPECT_EQ(modeOf(home_.sub("Library/LaunchAgents")), 0755);
  EXPECT_EQ(modeOf(file_), 0644);
  auto enabled = autostartEnabled();
  EXPECT_TRUE(enabled.value);
  EXPECT_OK(enabled.err);
}

TEST_F(LaunchAgentTest, ExistingFileIsRewrittenInPlaceKeepingItsMode) {
  ScopedUmask mask(0);
  // Longer than the item's text, so a rewrite that did not cut the file short would leave a tail
  // of x behind and fail the last comparison.
  writeFile(file_, std::string(5000, 'x'));
  ASSERT_EQ(::chmod(file_.c_str(), 0600), 0);
  struct stat before {};
  ASSERT_EQ(::stat(file_.c_str(), &before), 0);

  ASSERT_OK(setAutostart(true, "/opt/Kavra"));
  struct stat after {};
  ASSERT_EQ(::stat(file_.c_str(), &after), 0);
  // The same inode shows the file was written into, not replaced by a new one renamed over it;
  // that is also how the 0600 survives instead of becoming 0644.
  EXPECT_EQ(after.st_ino, before.st_ino);
  // The mask drops the file type bits that st_mode carries beside the permissions.
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(readFile(file_), launchAgentPlist("/opt/Kavra"));
}

TEST_F(LaunchAgentTest, AnythingAtThePathCountsAsEnabled) {
  EXPECT_FALSE(autostartEnabled().value);
  // Text that is no property list at all: the state is read from the presence of the path, never
  // from its content.
  writeFile(file_, "elle konmuş");
  EXPECT_TRUE(autostartEnabled().value);
  ASSERT_OK(setAutostart(false, ""));
  EXPECT_FALSE(std::filesystem::exists(file_));

  // Even a directory counts, since the probe does not ask what kind of thing it found.
  std::filesystem::create_directories(file_);
  EXPECT_TRUE(autostartEnabled().value);
}

TEST_F(LaunchAgentTest, SwitchingOffWithoutAFileSucceeds) {
  EXPECT_OK(setAutostart(false, ""));
  // Switching off must not create the folders on its way to finding nothing.
  EXPECT_FALSE(std::filesystem::exists(home_.sub("Library")));
}

// A file where the Library folder should be: the probe fails other than by
// absence, and switching on writes nothing.
TEST_F(LaunchAgentTest, BlockedFolderIsReportedNotHidden) {
  // With a plain file as a parent, stat fails with ENOTDIR. Only a missing path may be read as
  // "off"; this failure has to reach the caller.
  writeFile(home_.sub("Library"), "");
  auto enabled = autostartEnabled();
  EXPECT_FALSE(enabled.value);
  EXPECT_EQ(enabled.err.text(), "stat " + file_ + ": not a directory");

  // The error names the first folder that could not be made, not the item's file, and the blocking
  // file keeps its empty content.
  EXPECT_EQ(setAutostart(true, "/opt/Kavra").text(),
            "mkdir " + home_.sub("Library") + ": not a directory");
  EXPECT_EQ(readFile(home_.sub("Library")), "");
}

// --- Linux autostart entry ---

// Reads an Exec value back the way a desktop environment does: key-file
// escapes first, then quoting, then %% as a literal percent.
std::vector<std::string> parseExec(const std::string& value) {
  std::string unescaped;
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (value[i] != '\\' || i + 1 == value.size()) {
      unescaped += value[i];
      continue;
    }
    char c = value[++i];
    // Any other escaped character stands for itself, so a doubled backslash becomes one. The
    // file's \\$ is \$ after this pass and $ after the quoting pass.
    unescaped += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  std::vector<std::string> args;
  std::string arg;
  // inArg is kept apart from arg's content so that a quoted empty string still counts as an
  // argument.
  bool inArg = false, quoted = false;
  for (size_t i = 0; i < unescaped.size(); ++i) {
    char c = unescaped[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < unescaped.size()) {
        // Inside quotes a backslash takes the next character literally, so an escaped quote does
        // not end the argument.
        arg += unescaped[++i];
      } else {
        arg += c;
      }
    } else if (c == ' ') {
      if (inArg) args.push_back(arg);
      arg.clear();
      inArg = false;
    } else if (c == '"') {
      quoted = inArg = true;
    } else {
      arg += c;
      inArg = true;
    }
  }
  // The last argument has no space after it to push it.
  if (inArg) args.push_back(arg);
  for (std::string& a : args) {
    std::string out;
    for (size_t i = 0; i < a.size(); ++i) {
      out += a[i];
      // The second percent of a pair is skipped: %%f%%%%u gives back %f%%u. A single percent
      // passes unchanged.
      if (a[i] == '%' && i + 1 < a.size() && a[i + 1] == '%') ++i;
    }
    a = out;
  }
  return args;
}

std::string execValue(const std::string& entry) {
  // The leading line feed ties the match to the start of a line, so a key that merely ends in Exec
  // is not taken.
  size_t at = entry.find("\nExec=");
  if (at == std::string::npos) return "";
  // Skips the six characters of the search text. If no line feed follows, the length below is huge
  // and substr stops at the end of the entry.
  at += 6;
  return entry.substr(at, entry.find('\n', at) - at);
}

class XdgAutostartTest : public ::testing::Test {
 protected:
  TempDir home_;
  ScopedEnv env_{"HOME", home_.path().c_str()};
  // Unset, so that the place falls back to .config under the temporary home instead of the
  // settings folder of whoever runs the tests.
  ScopedEnv xdg_{"XDG_CONFIG_HOME", nullptr};
  std::string file_ = home_.sub(".config/autostart/kavra-desktop.desktop");
  // Asked for directly, since systemAutostart() gives a different item on macOS.
  std::unique_ptr<autostarter> item_ = linuxAutostart();
};

TEST_F(XdgAutostartTest, EntryIsValidAndExecGivesThePathBack) {
  const std::vector<std::string> paths = {
      "/opt/kavra/kavra-desktop",    "/home/ali/Ar&Ge/kavra",       "/home/ali/Ali'nin/kavra",
      "/home/ali/\"tırnak\"/kavra",  "/home/ali/Yeni Klasör/kavra", "/home/ali/$(rm -rf ~)/kavra",
      "/home/ali/back\\slash/kavra", "/home/ali/%f%%u/kavra",       "/home/ali/`id`;|<>*?#~/kavra",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    ASSERT_OK(item_->set(true, path));
    CommandResult r = run("desktop-file-validate " + file_);
    EXPECT_EQ(r.status, 0) << r.output;
    // The validator can print warnings and still exit with 0, so silence is required as well.
    EXPECT_EQ(r.output, "");
    std::string entry = readFile(file_);
    // Spaces, quotes and shell characters must neither split the path nor be expanded: exactly two
    // arguments come back.
    EXPECT_THAT(parseExec(execValue(entry)), ::testing::ElementsAre(path, "--hidden"));
  }
}

TEST_F(XdgAutostartTest, EntryText) {
  auto entry = xdgAutostartEntry("/opt/kavra/kavra-desktop");
  ASSERT_OK(entry.err);
  EXPECT_EQ(entry.value,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Kavra\n"
            "Comment=Klasörleri arka planda Kavra ile eşitler\n"
            "Exec=\"/opt/kavra/kavra-desktop\" --hidden\n"
            "Icon=kavra-desktop\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(execValue(xdgAutostartEntry("/a\\b\"c$d`e%f").value),
            "\"/a\\\\\\\\b\\\\\"c\\\\$d\\\\`e%%f\" --hidden");
}

TEST_F(XdgAutostartTest, PathsTheEntryCannotCarryAreRefused) {
  // Control characters, DEL and a byte that is not UTF-8: refused outright, where the macOS item
  // escapes or replaces such bytes.
  for (const std::string path : {"/a\nb", "/a\tb", "/a\x01", "/a\x7f", "/a\xff"}) {
    SCOPED_TRACE(path);
    Error err = item_->set(true, path);
    EXPECT_EQ(err.text(), "otomatik başlatma bu yolla kurulamaz: " + quote(path));
    // The refusal must come before anything is written, or a broken entry would be left to run at
    // login.
    EXPECT_FALSE(std::filesystem::exists(file_));
  }
}

TEST_F(XdgAutostartTest, PlaceFollowsXdgConfigHomeOnlyWhenAbsolute) {
  {
    // A relative value is ignored as if unset, giving the place under HOME.
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/conf");
    EXPECT_EQ(xdgAutostartFile().value, file_);
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", (home_.path() + "/conf/").c_str());
    EXPECT_EQ(xdgAutostartFile().value, home_.sub("conf/autostart/kavra-desktop.desktop"));
    // With an absolute XDG_CONFIG_HOME the home folder is not needed, so its absence is no error.
    ScopedEnv noHome("HOME", nullptr);
    EXPECT_OK(xdgAutostartFile().err);
  }
  // The inner scopes have ended, so XDG_CONFIG_HOME is unset again and the place depends on HOME
  // alone.
  ScopedEnv noHome("HOME", "");
  EXPECT_EQ(xdgAutostartFile().err.text(), "$HOME is not defined");
  EXPECT_EQ(item_->enabled().err.text(), "$HOME is not defined");
}

TEST_F(XdgAutostartTest, OnOffAndModes) {
  ScopedUmask mask(0);
  // Off with nothing there succeeds, and so does the later off that really removes the file.
  EXPECT_OK(item_->set(false, ""));
  EXPECT_FALSE(item_->enabled().value);
  ASSERT_OK(item_->set(true, "/opt/kavra/kavra-desktop"));
  EXPECT_TRUE(item_->enabled().value);
  EXPECT_EQ(modeOf(home_.sub(".config")), 0755);
  EXPECT_EQ(modeOf(home_.sub(".config/autostart")), 0755);
  EXPECT_EQ(modeOf(file_), 0644);
  ASSERT_OK(item_->set(false, ""));
  EXPECT_FALSE(item_->enabled().value);
  EXPECT_OK(item_->enabled().err);
}

// --- The executable's path ---

TEST(ExecutablePathFrom, Rules) {
  TempDir dir;
  writeFile(dir.sub("Apps/Kavra.app/Contents/MacOS/Kavra"), "");
  std::filesystem::create_symlink(dir.sub("Apps/Kavra.app/Contents/MacOS/Kavra"), dir.sub("link2"));
  // A link with a relative target, which leads to link2 and from there to the program: two steps
  // to resolve.
  std::filesystem::create_symlink("link2", dir.sub("link1"));
  writeFile(dir.sub("AppTranslocation/X/Kavra.app/Kavra"), "");
  // The name "moved" gives no hint of AppTranslocation, so the rule has to look at the resolved
  // path as well.
  std::filesystem::create_symlink(dir.sub("AppTranslocation/X/Kavra.app/Kavra"), dir.sub("moved"));
  // The temporary directory may itself lie behind a link, as /tmp does on macOS, so the expected
  // paths start from its resolved form. realpath allocates the result here, hence the free.
  char* real = ::realpath(dir.path().c_str(), nullptr);
  const std::string root = real;
  std::free(real);
  const std::string target = root + "/Apps/Kavra.app/Contents/MacOS/Kavra";
  const std::string moved =
      "Kavra'yı önce Uygulamalar klasörüne taşıyın; bu konumdan otomatik başlatılamaz";
  // Handed in with both a relative and an absolute path: only the relative one needs the working
  // directory and may fail with this.
  Error cwdErr = newError("getwd: boom");

  struct Case {
    std::string name, raw, cwd;
    Error cwdErr;
    std::string want, wantErr;
  };
  const std::vector<Case> cases = {
      {"empty", "", root, {}, "", "cannot find executable path"},
      {"absolute", dir.sub("Apps/Kavra.app/Contents/MacOS/Kavra"), "/", {}, target, ""},
      {"symlink chain", dir.sub("link1"), "/", {}, target, ""},
      {"relative with ./", "./link1", dir.path(), {}, target, ""},
      {"relative", "Apps/Kavra.app/Contents/MacOS/../MacOS/Kavra", dir.path(), {}, target, ""},
      {"relative without working dir", "./Kavra", "", cwdErr, "", "getwd: boom"},
      {"absolute ignores working dir error", dir.sub("link1"), "", cwdErr, target, ""},
      {"unresolvable kept as is",
       "/nonexistent//kavra/./x",
       "/",
       {},
       "/nonexistent//kavra/./x",
       ""},
      {"translocated", "/private/var/folders/AppTranslocation/ABC/d/Kavra", "/", {}, "", moved},
      {"translocated behind a link", dir.sub("moved"), "/", {}, "", moved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = executablePathFrom(c.raw, c.cwd, c.cwdErr);
    EXPECT_EQ(got.err.text(), c.wantErr);
    // On an error the value must be empty too, so no half-resolved path can be used by mistake.
    EXPECT_EQ(got.value, c.want);
  }
}

#if defined(__linux__)
TEST(ExecutablePath, IsThisTestProgram) {
  auto got = executablePath();
  ASSERT_OK(got.err);
  // The kernel's own link to the running program gives the answer to compare with, whatever
  // directory the test was started from.
  EXPECT_EQ(got.value, std::filesystem::canonical("/proc/self/exe").string());
}
#endif

}  // namespace
}  // namespace kavra
