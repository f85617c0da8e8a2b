// The window lives in a module that the real program loads only for the
// window form: the program links no window library, and every way the module
// can be unusable ends in one clear line and status 1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/process.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

namespace fs = std::filesystem;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::TempDir;

const char kHint[] =
    "Pencere olmadan arka planda eşitlemek için: kavra-desktop run "
    "(öteki terminal komutları: connect, once, status, remove)\n";

TEST(WindowModule, ProgramLinksNoWindowLibrary) {
  ProcessResult r = testing::runProcess({"/usr/bin/ldd", KAVRA_BINARY});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* lib :
       {"libgtk", "libgdk", "libglib", "libgio", "libgobject", "libwebkit", "libjavascriptcore",
        "libX11", "libxcb", "libwayland", "libcairo", "libpango", "libsoup"}) {
    EXPECT_EQ(r.out.find(lib), std::string::npos) << lib << " in\n" << r.out;
  }
}

#ifdef KAVRA_WINDOW_MODULE

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The program copied into a folder of its own, where it looks for the module
// beside itself; `module` (a file to copy, or empty) is put there under the
// module's name.
struct Case {
  const char* name;
  std::string module;  // copied in as the module; "" none, "/" a folder
  std::string wanted;  // the start of the line after "pencere açılamadı: "
};

TEST(WindowModule, UnusableModuleIsRefusedWithOneLineAndStatusOne) {
  const std::vector<Case> cases = {
      {"missing", "", "pencere modülü kurulu değil ("},
      {"a folder", "/", "pencere modülü bir dosya değil: "},
      {"no shared object", KAVRA_BINARY "-is-not-there", "pencere modülü yüklenemedi: "},
      {"another build", KAVRA_OTHER_BUILD_WINDOW,
       "pencere modülü bu programla aynı derlemeden değil: "},
      {"the real module, no display", KAVRA_WINDOW_MODULE, "ekran bulunamadı. "},
  };
  for (const Case& s : cases) {
    SCOPED_TRACE(s.name);
    TempDir dir;
    fs::create_directories(dir.sub("home"));
    const std::string bin = dir.sub("kavra-desktop");
    fs::copy_file(KAVRA_BINARY, bin);
    const std::string module = dir.sub("kavra-desktop-window.so");
    if (s.module == "/") {
      fs::create_directory(module);
    } else if (s.module == KAVRA_BINARY "-is-not-there") {
      testing::writeFile(module, "not a shared object\n");
    } else if (!s.module.empty()) {
      fs::copy_file(s.module, module);
    }
    ProcessOptions o;
    o.env = {{"HOME", dir.sub("home")}, {"XDG_CONFIG_HOME", dir.sub("home/.config")}};
    o.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND", "BROADWAY_DISPLAY"};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{bin}, {bin, "--hidden"}, {bin, "window", "--hidden"}}) {
      ProcessResult r = testing::runProcess(args, o);
      EXPECT_EQ(r.status, 1) << args.size() << " arguments; " << r.err;
      EXPECT_EQ(r.out, "");
      const std::string start = "pencere açılamadı: " + s.wanted;
      EXPECT_EQ(r.err.compare(0, start.size(), start), 0) << r.err;
      EXPECT_TRUE(endsWith(r.err, kHint)) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
      if (s.module.empty() || s.module == "/") {
        EXPECT_NE(r.err.find(module), std::string::npos) << "names the path: " << r.err;
      }
    }
    EXPECT_FALSE(fs::exists(dir.sub("home/.config/Kavra"))) << "nothing written";
  }
}

// The build-tree program takes the module beside it.
TEST(WindowModule, BuildTreeProgramLoadsTheModuleBesideIt) {
  TempDir dir;
  ProcessOptions o;
  o.env = {{"HOME", dir.path()}, {"XDG_CONFIG_HOME", dir.sub(".config")}};
  o.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND", "BROADWAY_DISPLAY"};
  ProcessResult r = testing::runProcess({KAVRA_BINARY, "window"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("pencere açılamadı: ekran bulunamadı. ") + kHint);
}

#else

TEST(WindowModule, BuildWithoutWindowSaysSo) {
  TempDir dir;
  ProcessOptions o;
  o.env = {{"HOME", dir.path()}, {"XDG_CONFIG_HOME", dir.sub(".config")}};
  ProcessResult r = testing::runProcess({KAVRA_BINARY, "window"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("bu sürüm pencere desteği olmadan derlendi. ") + kHint);
}

#endif

}  // namespace
}  // namespace kavra
