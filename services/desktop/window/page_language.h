// What the window gives the page before its script runs: the table of the
// chosen language and the desktop's wish for more contrast.
#pragma once

#include <string>

#include "base/translate.h"

namespace kavra {

// "window.kavraLanguage = {lang, texts, patterns};" built from the catalog
// at `catalogPath`: its plain entries as texts, its entries with the context
// "pattern" (a regular expression over a whole Turkish text, and its
// replacement) as patterns. Nothing for Turkish, and nothing when the
// catalog cannot be read: the page then stays Turkish.
std::string pageLanguageScript(Language lang, const std::string& catalogPath);

// Marks the page's root with data-contrast="more" as soon as it exists.
std::string pageContrastScript();

// Whether a GTK theme of this name asks for more contrast ("HighContrast",
// "HighContrastInverse", "Adwaita-HighContrast" and the like).
bool highContrastTheme(const std::string& themeName);

}  // namespace kavra
