// The program's texts in another language, from gettext catalogs. Texts are
// written in Turkish where they are used; the Turkish text is the catalog's
// message id, so a text the catalog lacks stays Turkish, one by one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"

namespace kavra {

enum class Language { Turkish, English };

// "tr" or "en"; anything else is no language.
std::optional<Language> languageNamed(std::string_view name);
// "tr" or "en".
const char* languageCode(Language lang);

// Readies gettext for `domain`'s catalogs under `dir` (dir/<lang>/LC_MESSAGES/
// <domain>.mo), in UTF-8 whatever the character type's locale. gettext skips
// the language list of LANGUAGE while the messages' locale is "C" or
// "POSIX": such a locale becomes "C.UTF-8", for messages only (numbers, the
// character type and the rest stay as they are). LANGUAGE is made to exist
// (empty, which gettext reads as unset) so that setLanguage only ever
// replaces its value. Changes the process's locale and environment: call
// before other threads read either, and before setLanguage. Only the first
// call does anything.
void prepareLanguages(const std::string& domain, const std::string& dir);
// The messages' locale made "C.UTF-8" again if something (a toolkit's start)
// has set it back to "C" or "POSIX" since. Nothing before prepareLanguages.
void readyMessagesLocale();

// The language `tr` answers in from now on. English sets LANGUAGE to "en";
// Turkish gives it back the value it had at prepareLanguages (other
// libraries' own texts follow it) and looks nothing up. Without
// prepareLanguages, English finds no catalog and every text stays Turkish.
void setLanguage(Language lang);
Language currentLanguage();

// `turkish` in `lang`: for English its translation when the catalog has one,
// otherwise `turkish` itself. The English catalog (the one prepareLanguages
// names) is read once, at the first English text, and never changes after:
// safe from any thread, whatever language the process has chosen. Without
// prepareLanguages every text stays Turkish.
const char* tr(Language lang, const char* turkish);
std::string tr(Language lang, const std::string& turkish);
// The same in the current language.
const char* tr(const char* turkish);
std::string tr(const std::string& turkish);

// The entries of a compiled catalog (.mo) in the file's order, without the
// header (empty id): message id and translation, the id of an entry with a
// context written "context\x04id" as gettext keeps it. Entries with plural
// forms give their first forms.
Expected<std::vector<std::pair<std::string, std::string>>> readCatalog(const std::string& path);

}  // namespace kavra
