// The macOS login item: a property list in ~/Library/LaunchAgents that starts the program hidden.
#include <cstdlib>

#include "base/pathutil.h"
#include "base/utf8.h"
#include "platform/autostart.h"

namespace kavra {

namespace {

constexpr const char* kLabel = "com.orbelan.kavra.desktop";

bool isXmlChar(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

// XML character data. Characters XML cannot hold and stray bytes become U+FFFD.
std::string escapeXml(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 16);
  size_t i = 0;
  while (i < s.size()) {
    auto [r, len] = decodeRune(std::string_view(s).substr(i));
    switch (r) {
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\t':
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        if (!isXmlChar(r) || (r == kRuneError && len == 1)) {
          out += "\xEF\xBF\xBD";
        } else {
          out.append(s, i, len);
        }
    }
    i += len;
  }
  return out;
}

class darwinAutostarter : public autostarter {
 public:
  Expected<bool> enabled() override { return autostartEnabled(); }
  Error set(bool on, const std::string& executable) override {
    return setAutostart(on, executable);
  }
};

}  // namespace

Expected<std::string> launchAgentFile() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {"", newError("$HOME is not defined")};
  return {cleanPath(std::string(home) + "/Library/LaunchAgents/" + kLabel + ".plist"), {}};
}

Expected<bool> autostartEnabled() {
  auto file = launchAgentFile();
  if (file.err) return {false, file.err};
  return pathExists(file.value);
}

std::string launchAgentPlist(const std::string& executable) {
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out +=
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  out += "<plist version=\"1.0\">\n";
  out += "<dict>\n";
  out += "    <key>Label</key>\n";
  out += std::string("    <string>") + kLabel + "</string>\n";
  out += "    <key>ProgramArguments</key>\n";
  out += "    <array>\n";
  out += "        <string>" + escapeXml(executable) + "</string>\n";
  out += "        <string>--hidden</string>\n";
  out += "    </array>\n";
  out += "    <key>RunAtLoad</key>\n";
  out += "    <true/>\n";
  out += "    <key>LimitLoadToSessionType</key>\n";
  out += "    <string>Aqua</string>\n";
  out += "</dict>\n";
  out += "</plist>\n";
  return out;
}

Error setAutostart(bool on, const std::string& executable) {
  auto file = launchAgentFile();
  if (file.err) return file.err;
  if (!on) return removeIfExists(file.value);
  return writeInPlace(file.value, launchAgentPlist(executable));
}

std::unique_ptr<autostarter> darwinAutostart() { return std::make_unique<darwinAutostarter>(); }

}  // namespace kavra
