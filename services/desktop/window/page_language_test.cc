/*
 * Checks the generated scripts as text, without running them in a page, and the theme check by a
 * table of names. The first test reads the real English catalog, so it depends on the wording of
 * the translations it looks up.
 */
#include "window/page_language.h"

#include <gtest/gtest.h>

#include "sync/store/language.h"

namespace kavra {
namespace {

TEST(PageLanguage, TheTableComesFromTheCatalog) {
  const std::string script = pageLanguageScript(Language::English, englishCatalog());
  // rfind from position 0 can match at the very start alone, which makes this a prefix check.
  ASSERT_EQ(script.rfind("window.kavraLanguage = {\"lang\": \"en\", \"texts\": {", 0), 0u)
      << script.substr(0, 80);
  EXPECT_NE(script.find("\"Şimdi eşitle\":\"Sync now\""), std::string::npos);
  // Texts with numbers are patterns, their context left out.
  EXPECT_NE(script.find("[\"(\\\\d[\\\\d.]*) klasör bağlı\",\"$1 folders connected\"]"),
            std::string::npos);
  // The separator must be gone in both forms, as a JSON escape and as the raw byte.
  EXPECT_EQ(script.find("pattern\\u0004"), std::string::npos);
  EXPECT_EQ(script.find('\x04'), std::string::npos);
  EXPECT_EQ(script.back(), ';');
  // Turkish needs no table, and without a catalog the page stays Turkish.
  EXPECT_EQ(pageLanguageScript(Language::Turkish, englishCatalog()), "");
  EXPECT_EQ(pageLanguageScript(Language::English, "/nonexistent/kavra-desktop.mo"), "");
}

TEST(PageLanguage, HighContrastThemesAreKnownByName) {
  const struct {
    const char* theme;
    bool high;
  } cases[] = {{"HighContrast", true},
               {"HighContrastInverse", true},
               {"Adwaita-highcontrast", true},
               {"Yaru-high-contrast", true},
               {"Adwaita", false},
               {"Adwaita-dark", false},
               {"", false}};
  // The theme is printed on failure, since the cases share one line.
  for (const auto& c : cases) EXPECT_EQ(highContrastTheme(c.theme), c.high) << c.theme;
  EXPECT_NE(pageContrastScript().find("\"data-contrast\", \"more\""), std::string::npos);
}

}  // namespace
}  // namespace kavra
