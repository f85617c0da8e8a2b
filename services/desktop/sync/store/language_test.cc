/*
 * Checks how the language is chosen from the variable and the preferences, how texts are looked up
 * once it is chosen, and how whole and damaged catalogs are read. The lookup and catalog tests use
 * the real English catalog, so it must be built where catalogFolder finds it. Language, locale and
 * environment belong to the whole process: the lookup test expects to start in Turkish and sets
 * Turkish again at its end.
 */
#include "sync/store/language.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>

#include "testing/error_matchers.h"
#include "testing/scoped.h"
#include "testing/tempdir.h"

namespace kavra {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;

TEST(Language, ChosenByTheVariableThenThePreferenceThenTurkish) {
  auto prefs = [](const char* lang) {
    Preferences p;
    p.Language = lang;
    return p;
  };
  // Names match exactly: "EN" and "en_US.UTF-8" are no names and end at Turkish. An empty variable
  // leaves the choice to the preference, hence English for "" with "en".
  const struct {
    const char* variable;
    const char* pref;
    Language want;
  } cases[] = {
      {nullptr, "", Language::Turkish},       {nullptr, "en", Language::English},
      {nullptr, "tr", Language::Turkish},     {"en", "", Language::English},
      {"en", "tr", Language::English},        {"tr", "en", Language::Turkish},
      {"", "en", Language::English},          {"EN", "", Language::Turkish},
      {"en_US.UTF-8", "", Language::Turkish}, {nullptr, "de", Language::Turkish},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chosenLanguage(c.variable, prefs(c.pref)), c.want)
        << (c.variable ? c.variable : "(unset)") << " / " << c.pref;
  }
}

// The steps build on each other: no file, a file that says English, the variable over that file,
// then the same file cut short.
TEST(Language, ReadFromTheEnvironmentAndThePreferencesBesideTheConfiguration) {
  TempDir dir;
  const std::string config = dir.sub("Kavra/desktop.json");
  // Cleared first, or a value in the tester's own environment would decide every step below.
  ScopedEnv unset("KAVRA_LANGUAGE", nullptr);
  ScopedEnv locale("LANGUAGE", "en");  // the locale's own variables choose nothing
  EXPECT_EQ(chosenLanguage(config), Language::Turkish);
  writeFile(dir.sub("Kavra/preferences.json"), "{\"language\": \"en\"}");
  EXPECT_EQ(chosenLanguage(config), Language::English);
  {
    ScopedEnv chosen("KAVRA_LANGUAGE", "tr");
    EXPECT_EQ(chosenLanguage(config), Language::Turkish);
  }
  // A damaged file chooses nothing.
  writeFile(dir.sub("Kavra/preferences.json"), "{\"language\": ");
  EXPECT_EQ(chosenLanguage(config), Language::Turkish);
}

// gettext with a "C" locale for messages skips LANGUAGE, and with a "C"
// character type would turn the catalog's UTF-8 into question marks.
TEST(Language, TextsFollowTheChoiceAndFallBackToTurkishOneByOne) {
  // A value unlike any that startLanguage would set, so that its return at the end shows it was
  // restored and not merely rewritten.
  ScopedEnv given("LANGUAGE", "de:tr");
  ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
  ASSERT_EQ(currentLanguage(), Language::Turkish);
  const char* text = "Şimdi eşitle";
  // This compares pointers, not characters: in Turkish tr must hand back its very argument.
  EXPECT_EQ(tr(text), text);  // nothing looked up in Turkish
  startLanguage(Language::English);
  EXPECT_STREQ(tr("Şimdi eşitle"), "Sync now");
  EXPECT_STREQ(tr("Eşitleniyor…"), "Syncing…");
  EXPECT_EQ(tr(std::string("Kavra: eşitleniyor")), "Kavra: syncing");
  EXPECT_STREQ(tr("Bu metin katalogda yok"), "Bu metin katalogda yok");
  // In a gettext catalog the empty id holds the header, which must not come out as a translation.
  EXPECT_STREQ(tr(""), "");
  EXPECT_STREQ(std::getenv("LANGUAGE"), "en");
  // Only the messages' locale was touched.
  EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
  EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
  EXPECT_STRNE(setlocale(LC_MESSAGES, nullptr), "C");

  startLanguage(Language::Turkish);
  EXPECT_STREQ(tr("Şimdi eşitle"), "Şimdi eşitle");
  EXPECT_STREQ(std::getenv("LANGUAGE"), "de:tr");
  // And back again while running, as the window's menu does.
  setLanguage(Language::English);
  EXPECT_STREQ(tr("Klasörleri göster"), "Show folders");
  setLanguage(Language::Turkish);
}

TEST(Language, TheCatalogIsReadWhole) {
  auto entries = readCatalog(englishCatalog());
  ASSERT_OK(entries.err);
  bool plain = false, pattern = false;
  for (const auto& [id, text] : entries.value) {
    EXPECT_FALSE(id.empty());  // no header
    if (id == "Şimdi eşitle") plain = text == "Sync now";
    // gettext joins a context and its text with the byte 4, so this is the entry with the context
    // "pattern". The escape ends at "(", which is no hex digit.
    if (id == "pattern\x04(\\d[\\d.]*) klasör bağlı") pattern = text == "$1 folders connected";
  }
  EXPECT_TRUE(plain);
  EXPECT_TRUE(pattern);
}

TEST(Language, ADamagedCatalogIsAnError) {
  TempDir dir;
  std::string good = testing::readFile(englishCatalog());
  // A .mo header is seven 32-bit words, 28 bytes; the cuts and the patch below need more than
  // that.
  ASSERT_GT(good.size(), 28u);
  std::string farOffset = good;
  // The first id's offset, far past the end.
  uint32_t ids = 0;
  // The word at byte 12 says where the table of ids starts. Each entry there is a length and then
  // an offset, 4 bytes each, so + 4 reaches the first offset.
  std::memcpy(&ids, good.data() + 12, 4);
  std::memset(farOffset.data() + ids + 4, 0x7f, 4);
  const struct {
    const char* name;
    std::string data;
  } cases[] = {
      {"empty", ""},
      {"not a catalog", "# English texts\nmsgid \"a\"\n"},
      {"cut in its header", good.substr(0, 10)},
      {"cut in its tables", good.substr(0, 40)},
      {"an offset past the end", farOffset},
  };
  for (const auto& c : cases) {
    writeFile(dir.sub("bad.mo"), c.data);
    EXPECT_TRUE(readCatalog(dir.sub("bad.mo")).err) << c.name;
  }
  EXPECT_TRUE(readCatalog(dir.sub("missing.mo")).err);
}

}  // namespace
}  // namespace kavra
