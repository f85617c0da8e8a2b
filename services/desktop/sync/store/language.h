// The language chosen for the window and for our own texts on a terminal.
// Logs (the log line, the journal, the delivery history, the support bundle)
// stay Turkish whatever is chosen: support reads one language.
#pragma once

#include <string>

#include "base/translate.h"
#include "sync/store/prefs.h"

namespace kavra {

// The catalogs' text domain: <catalogs>/<lang>/LC_MESSAGES/kavra-desktop.mo.
inline constexpr char kTextDomain[] = "kavra-desktop";
// The environment variable that chooses the language of one run.
inline constexpr char kLanguageVariable[] = "KAVRA_LANGUAGE";

// KAVRA_LANGUAGE ("tr" or "en") first, then the preferences' "language",
// then Turkish. An unknown value chooses nothing. The locale's own variables
// (LANG, LC_*, LANGUAGE) are not consulted: an office machine set up in
// English keeps Turkish unless English is chosen.
Language chosenLanguage(const char* variable, const Preferences& prefs);
// The same with this process's environment and the preferences beside
// `configPath` (unreadable ones choose nothing).
Language chosenLanguage(const std::string& configPath);

// Where the catalogs are: share/locale beside the program's bin folder when
// it is installed there, otherwise the build's locale folder beside the
// program.
std::string catalogFolder();
// The English catalog's file.
std::string englishCatalog();

// prepareLanguages for our catalogs and setLanguage(lang). Turkish in a
// process that was never anything else changes nothing in it.
void startLanguage(Language lang);

}  // namespace kavra
