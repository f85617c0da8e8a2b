// The window form of a program whose window lives in a module of its own
// (window_module.h): the module is found, checked and loaded here, only when
// the window form starts.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/autostart.h"
#include "window/window.h"
#include "window/window_module.h"

namespace kavra {
namespace {

// Where the module is taken from. A program running from the installed
// program folder takes the installed module; any other copy (the build tree,
// a test's copy) the module beside its own file. Both places come from the
// build and from the system's record of the running file, never from the
// environment or the working directory.
std::string modulePath() {
  Expected<std::string> found = executablePath();
  const std::string exe = found.err ? std::string() : found.value;
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos || exe.substr(0, slash) == KAVRA_INSTALLED_BINDIR) {
    return KAVRA_INSTALLED_WINDOW_MODULE;
  }
  return exe.substr(0, slash + 1) + kWindowModuleFile;
}

Error refuse(const std::string& why) {
  return newError("pencere açılamadı: " + why + ". " + kTerminalHint);
}

}  // namespace

Error runWindow(Agent& agent, bool hidden) {
  const std::string path = modulePath();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      return refuse("pencere modülü kurulu değil (" + path +
                    "; kavra-desktop-window paketinde gelir)");
    }
    return refuse("pencere modülü okunamadı: " + path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return refuse("pencere modülü bir dosya değil: " + path);
  if (::access(path.c_str(), R_OK) != 0) {
    return refuse("pencere modülü okunamadı: " + path + ": " + std::strerror(errno));
  }
  // Every symbol is bound now, so that a module that does not fit fails here
  // and not halfway through the window's start.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = ::dlerror();
    return refuse("pencere modülü yüklenemedi: " + std::string(why ? why : path));
  }
  auto stamp = reinterpret_cast<WindowStampFunc>(::dlsym(module, kWindowStampSymbol));
  auto run = reinterpret_cast<WindowRunFunc>(::dlsym(module, kWindowRunSymbol));
  if (!stamp || !run) {
    ::dlclose(module);
    return refuse("pencere modülü tanınmadı: " + path);
  }
  const char* theirs = stamp();
  if (!theirs || std::strcmp(theirs, kBuildStamp) != 0) {
    std::string why = "pencere modülü bu programla aynı derlemeden değil: " + path + " (modül " +
                      (theirs ? theirs : "?") + ", program " + kBuildStamp +
                      "); kavra-desktop ile kavra-desktop-window aynı sürümden kurulmalı";
    ::dlclose(module);
    return refuse(why);
  }
  // The module stays loaded: the window's threads may still run in it until
  // the process ends.
  char error[4096] = "";
  if (run(&agent, hidden ? 1 : 0, error, sizeof error) == 0) return Error();
  return newError(error[0] ? error : "pencere açılamadı");
}

}  // namespace kavra
