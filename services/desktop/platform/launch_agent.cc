// The macOS login item: a property list in ~/Library/LaunchAgents that starts the program hidden.
#include <cstdlib>

#include "base/markup.h"
#include "base/pathutil.h"
#include "platform/autostart.h"

namespace kavra {

namespace {

// Names both the property list file and its Label key. With another value, autostartEnabled and
// setAutostart would no longer find a login item written under this one, and it would stay in
// place.
constexpr const char* kLabel = "com.orbelan.kavra.desktop";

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
  // An empty HOME is refused like a missing one: the path would otherwise become
  // /Library/LaunchAgents, the folder for all users.
  if (home == nullptr || *home == '\0') return {"", newError("$HOME is not defined")};
  return {cleanPath(std::string(home) + "/Library/LaunchAgents/" + kLabel + ".plist"), {}};
}

// The file's presence is the whole state. Its content is not read, so a list naming a program
// since moved still counts as enabled.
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
  // The path may hold & or <, which would break the XML if written raw. Each argument is its own
  // string, so spaces need no quoting.
  out += "        <string>" + escapeMarkup(executable) + "</string>\n";
  out += "        <string>--hidden</string>\n";
  out += "    </array>\n";
  out += "    <key>RunAtLoad</key>\n";
  out += "    <true/>\n";
  out += "    <key>LimitLoadToSessionType</key>\n";
  // Aqua is the graphical login session, so launchd does not load the agent in an SSH session.
  out += "    <string>Aqua</string>\n";
  out += "</dict>\n";
  out += "</plist>\n";
  return out;
}

Error setAutostart(bool on, const std::string& executable) {
  auto file = launchAgentFile();
  if (file.err) return file.err;
  // Turning off needs only the file's path; executable is ignored.
  if (!on) return removeIfExists(file.value);
  return writeInPlace(file.value, launchAgentPlist(executable));
}

std::unique_ptr<autostarter> darwinAutostart() { return std::make_unique<darwinAutostarter>(); }

}  // namespace kavra
