// The language chosen for the window and for our own texts on a terminal.
#include "sync/store/language.h"

#include <cstdlib>

#include "base/files.h"
#include "platform/autostart.h"

namespace kavra {

Language chosenLanguage(const char* variable, const Preferences& prefs) {
  // An empty or unknown value falls through to the preference instead of ending the choice here.
  if (variable != nullptr) {
    if (auto lang = languageNamed(variable)) return *lang;
  }
  if (auto lang = languageNamed(prefs.Language)) return *lang;
  return Language::Turkish;
}

Language chosenLanguage(const std::string& configPath) {
  const char* variable = std::getenv(kLanguageVariable);
  // A variable that names a language settles the choice before the preferences file is opened. A
  // load that fails brings default preferences along with its error, so the error itself need not
  // be looked at.
  if (variable != nullptr && languageNamed(variable)) return chosenLanguage(variable, {});
  auto prefs = loadPreferences(preferencesPath(configPath));
  return chosenLanguage(variable, prefs.value);
}

std::string catalogFolder() {
  auto exe = executablePath();
  if (exe.err) return "/usr/share/locale";
  const std::string bin = parentDir(exe.value);
  // For /usr/bin/x this is /usr/share/locale. It counts only if the English catalog is in it; a
  // failed look is taken as "not there".
  const std::string installed = parentDir(bin) + "/share/locale";
  auto there = pathExists(installed + "/en/LC_MESSAGES/" + kTextDomain + ".mo");
  if (!there.err && there.value) return installed;
  return bin + "/locale";
}

std::string englishCatalog() { return catalogFolder() + "/en/LC_MESSAGES/" + kTextDomain + ".mo"; }

void startLanguage(Language lang) {
  // Both sides must be Turkish: going back from English still has to pass through setLanguage.
  if (lang == Language::Turkish && currentLanguage() == Language::Turkish) return;
  prepareLanguages(kTextDomain, catalogFolder());
  setLanguage(lang);
}

}  // namespace kavra
