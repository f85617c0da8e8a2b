// The Linux login item: an XDG autostart desktop entry that starts the program hidden.
#include <cstdlib>

#include "base/pathutil.h"
#include "base/utf8.h"
#include "platform/autostart.h"

namespace kavra {

namespace {

constexpr const char* kEntryName = "kavra-desktop.desktop";

// The path as one quoted Exec argument. Inside the quotes ", `, $ and \ take
// a backslash; the key-file layer then doubles every backslash; % is a field
// code and is doubled. Control characters have no safe spelling there.
Expected<std::string> quoteExecArg(const std::string& path) {
  std::string out = "\"";
  size_t i = 0;
  while (i < path.size()) {
    auto [r, len] = decodeRune(std::string_view(path).substr(i));
    if ((r == kRuneError && len == 1) || r < 0x20 || r == 0x7F) {
      return {"", errorf("otomatik başlatma bu yolla kurulamaz: %q", path)};
    }
    char c = path[i];
    if (c == '"' || c == '`' || c == '$') {
      out += "\\\\";
      out += c;
    } else if (c == '\\') {
      out += "\\\\\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out.append(path, i, len);
    }
    i += len;
  }
  out += '"';
  return {out, {}};
}

class linuxAutostarter : public autostarter {
 public:
  Expected<bool> enabled() override {
    auto file = xdgAutostartFile();
    if (file.err) return {false, file.err};
    return pathExists(file.value);
  }

  Error set(bool on, const std::string& executable) override {
    auto file = xdgAutostartFile();
    if (file.err) return file.err;
    if (!on) return removeIfExists(file.value);
    auto entry = xdgAutostartEntry(executable);
    if (entry.err) return entry.err;
    return writeInPlace(file.value, entry.value);
  }
};

}  // namespace

Expected<std::string> xdgAutostartFile() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    return {cleanPath(std::string(xdg) + "/autostart/" + kEntryName), {}};
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {"", newError("$HOME is not defined")};
  return {cleanPath(std::string(home) + "/.config/autostart/" + kEntryName), {}};
}

Expected<std::string> xdgAutostartEntry(const std::string& executable) {
  auto exec = quoteExecArg(executable);
  if (exec.err) return exec;
  std::string out;
  out += "[Desktop Entry]\n";
  out += "Type=Application\n";
  out += "Name=Kavra\n";
  out += "Comment=Klasörleri arka planda Kavra ile eşitler\n";
  out += "Exec=" + exec.value + " --hidden\n";
  out += "Icon=kavra-desktop\n";
  out += "Terminal=false\n";
  out += "X-GNOME-Autostart-enabled=true\n";
  return {out, {}};
}

std::unique_ptr<autostarter> linuxAutostart() { return std::make_unique<linuxAutostarter>(); }

}  // namespace kavra
