// What the window gives the page before its script runs.
#include "window/page_language.h"

#include <cctype>

#include "base/jsonio.h"

namespace kavra {

namespace {

// Gettext joins an entry's context and its text with the byte 0x04, so the prefix to match is
// eight characters long.
constexpr char kPatternContext[] = "pattern\x04";

}  // namespace

std::string pageLanguageScript(Language lang, const std::string& catalogPath) {
  if (lang == Language::Turkish) return "";
  auto entries = readCatalog(catalogPath);
  if (entries.err) return "";
  const std::string_view context(kPatternContext);
  JsonWriter texts, patterns;
  texts.beginObject();
  patterns.beginArray();
  for (const auto& [id, text] : entries.value) {
    // An entry without a translation is left out, so the table never maps a text to nothing.
    if (text.empty()) continue;
    // An id shorter than the prefix simply compares unequal. "pattern\x04X" translated as "Y"
    // becomes ["X","Y"].
    if (std::string_view(id).substr(0, context.size()) == context) {
      patterns.beginArray().string(id.substr(context.size())).string(text).endArray();
    } else if (id.find('\x04') == std::string::npos) {
      // Entries with some other context reach neither table.
      texts.key(id).string(text);
    }
  }
  texts.endObject();
  patterns.endArray();
  return std::string("window.kavraLanguage = {\"lang\": ") + jsonString(languageCode(lang)) +
         ", \"texts\": " + texts.str() + ", \"patterns\": " + patterns.str() + "};";
}

// The script may run before the root element exists, so it marks at once if it can and again on
// DOMContentLoaded; setting the attribute twice changes nothing.
std::string pageContrastScript() {
  return "(() => {\n"
         "  const mark = () => document.documentElement &&\n"
         "    document.documentElement.setAttribute(\"data-contrast\", \"more\");\n"
         "  mark();\n"
         "  document.addEventListener(\"DOMContentLoaded\", mark);\n"
         "})();";
}

bool highContrastTheme(const std::string& themeName) {
  std::string lower;
  // The cast keeps bytes of non-ASCII names from reaching tolower as negative values, which is
  // undefined.
  for (char c : themeName) {
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower.find("highcontrast") != std::string::npos ||
         lower.find("high-contrast") != std::string::npos;
}

}  // namespace kavra
