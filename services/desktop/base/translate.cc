// The program's texts in another language, from gettext catalogs.
#include "base/translate.h"

#include <libintl.h>
#include <locale.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "base/files_read.h"

namespace kavra {

namespace {

std::atomic<Language> current{Language::Turkish};
// The text domain once prepared; nullptr before. Written before threads.
const char* domainName = nullptr;
std::string domainStore;
// Where the catalogs are; written with domainName.
std::string catalogDir;
// LANGUAGE as it was before prepareLanguages; given back for Turkish.
std::string languageBefore;

// Catalogs are capped: ours is a few kilobytes.
constexpr size_t kCatalogLimit = size_t{4} << 20;

}  // namespace

std::optional<Language> languageNamed(std::string_view name) {
  if (name == "tr") return Language::Turkish;
  if (name == "en") return Language::English;
  return std::nullopt;
}

const char* languageCode(Language lang) { return lang == Language::English ? "en" : "tr"; }

void prepareLanguages(const std::string& domain, const std::string& dir) {
  if (domainName != nullptr) return;  // once: LANGUAGE may be ours by now
  domainStore = domain;
  catalogDir = dir;
  bindtextdomain(domainStore.c_str(), dir.c_str());
  bind_textdomain_codeset(domainStore.c_str(), "UTF-8");
  const char* before = std::getenv("LANGUAGE");
  languageBefore = before ? before : "";
  if (before == nullptr) setenv("LANGUAGE", "", 1);
  domainName = domainStore.c_str();
  readyMessagesLocale();
}

void readyMessagesLocale() {
  if (domainName == nullptr) return;
  const char* messages = setlocale(LC_MESSAGES, nullptr);
  if (messages == nullptr || std::strcmp(messages, "C") == 0 ||
      std::strcmp(messages, "POSIX") == 0) {
    (void)setlocale(LC_MESSAGES, "C.UTF-8");
  }
}

void setLanguage(Language lang) {
  if (domainName != nullptr) {
    // An existing variable's value is replaced in place: the environment's
    // array itself never moves under a reader on another thread.
    setenv("LANGUAGE", lang == Language::English ? "en" : languageBefore.c_str(), 1);
  }
  current = lang;
}

Language currentLanguage() { return current.load(); }

namespace {

using Catalog = std::unordered_map<std::string, std::string>;

// The English catalog, read at the first look and kept to the end; empty
// when it cannot be read (every text stays Turkish).
const Catalog& englishTexts() {
  static const Catalog* const texts = [] {
    auto* c = new Catalog();
    auto entries = readCatalog(catalogDir + "/en/LC_MESSAGES/" + domainStore + ".mo");
    for (auto& [id, text] : entries.value) c->emplace(std::move(id), std::move(text));
    return c;
  }();
  return *texts;
}

}  // namespace

const char* tr(Language lang, const char* turkish) {
  if (lang == Language::Turkish || domainName == nullptr || turkish[0] == '\0') return turkish;
  const Catalog& texts = englishTexts();
  auto it = texts.find(turkish);
  return it == texts.end() || it->second.empty() ? turkish : it->second.c_str();
}

std::string tr(Language lang, const std::string& turkish) { return tr(lang, turkish.c_str()); }

const char* tr(const char* turkish) { return tr(current.load(), turkish); }

std::string tr(const std::string& turkish) { return tr(turkish.c_str()); }

Expected<std::vector<std::pair<std::string, std::string>>> readCatalog(const std::string& path) {
  std::string data;
  if (Error err = readFile(path, data, 0, kCatalogLimit)) return {{}, err};
  auto word = [&](size_t at, uint32_t& out, bool swapped) {
    if (at > data.size() || data.size() - at < 4) return false;
    uint32_t v;
    std::memcpy(&v, data.data() + at, 4);
    out = swapped ? __builtin_bswap32(v) : v;
    return true;
  };
  const Error bad = errorf("çeviri kataloğu bozuk: %s", path);
  uint32_t magic = 0;
  if (!word(0, magic, false)) return {{}, bad};
  bool swapped;
  if (magic == 0x950412deu) {
    swapped = false;
  } else if (magic == 0xde120495u) {
    swapped = true;
  } else {
    return {{}, bad};
  }
  uint32_t count = 0, ids = 0, texts = 0;
  if (!word(8, count, swapped) || !word(12, ids, swapped) || !word(16, texts, swapped)) {
    return {{}, bad};
  }
  // One string of the table at `table`, entry `i`: its length, then its offset.
  auto string = [&](uint32_t table, uint32_t i, std::string& out) {
    uint32_t len = 0, off = 0;
    const size_t at = size_t{table} + size_t{i} * 8;
    if (!word(at, len, swapped) || !word(at + 4, off, swapped)) return false;
    if (off > data.size() || data.size() - off < len) return false;
    out.assign(data.data() + off, len);
    // Plural forms follow the first, each after a NUL.
    out.resize(std::strlen(out.c_str()));
    return true;
  };
  if (count > data.size() / 16) return {{}, bad};
  std::vector<std::pair<std::string, std::string>> out;
  for (uint32_t i = 0; i < count; ++i) {
    std::string id, text;
    if (!string(ids, i, id) || !string(texts, i, text)) return {{}, bad};
    if (id.empty()) continue;
    out.emplace_back(std::move(id), std::move(text));
  }
  return {std::move(out), {}};
}

}  // namespace kavra
