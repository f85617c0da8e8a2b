// The support bundle: what support needs to find out why, in one archive,
// without a token, a password or a file's content, and without the names of
// files, folders and companies unless asked for. Made in the process that
// asks for it (`support-bundle`, the window's menu), always in Turkish.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/errors.h"
#include "base/tarball.h"
#include "base/translate.h"

namespace kavra {

// Hides the names of files, folders and companies behind pseudonyms: the
// same name always gets the same pseudonym from the same key (a keyed hash,
// so that a name cannot be guessed back from it). Our own texts are read by
// their shape: where a name stands in one of our log formats or under a
// name's key in our JSON, it is replaced there, whatever it is. Text that is
// not ours to parse (an error's words, a server's message) is free text:
// every absolute path in it is replaced element by element, and every name
// known from the configuration, the state, the history or a log line's name
// position is replaced as a whole word, found by one pass over the text;
// a name that is a single word (it may be one of our own words, "dosya")
// hides the whole free text instead, so that none of our words is ever
// replaced by a pseudonym.
class Pseudonyms {
 public:
  explicit Pseudonyms(std::string key) : key_(std::move(key)) {}

  // By position: text that is known to be a name.
  std::string folderName(std::string_view name) const { return pseudonym(name, "klasor"); }
  std::string company(std::string_view name) const { return pseudonym(name, "sirket"); }
  // A relative "/"-joined path or an absolute one, element by element; an
  // element keeps its extension, and an absolute path its first element
  // when that is one of the system's (home, tmp, media...).
  std::string path(std::string_view path) const;

  // Names to be found in free text: a folder's name or company (`prefix`
  // "klasor" or "sirket"), and each element of a path.
  void learnName(std::string_view name, std::string_view prefix);
  void learnPath(std::string_view path);
  // The names at the name positions of one of our log messages (below).
  void learnLogMessage(std::string_view message, std::string_view code = {});

  // Free text, as above: "[gizlendi]" whole when a single-word name is in it.
  std::string freeText(std::string_view text) const;
  // Each line of a text as free text.
  std::string freeLines(std::string_view text) const;
  // One of our log messages (without its date): its format found among
  // ours (among those of `code` when the journal says), each name position
  // replaced by position, numbers and fixed words kept, every other part as
  // free text. A message of no format of ours is free text as a whole.
  std::string logMessage(std::string_view message, std::string_view code = {}) const;
  // JSON of our own: the strings under the keys of names by position, every
  // other string as free text. Text that is not JSON: freeLines.
  std::string json(std::string_view text) const;

 private:
  struct Known {
    std::string name;
    std::string replacement;
    bool word;  // a single word: hides the free text it is found in
  };
  std::string pseudonym(std::string_view name, std::string_view prefix) const;
  std::string element(std::string_view element) const;
  void add(std::string_view name, const std::string& replacement);
  void addForm(std::string form, const std::string& replacement, bool word);

  std::string key_;
  std::vector<Known> known_;
  // Polynomial hash of a name -> its entries in known_.
  std::unordered_multimap<uint64_t, size_t> byHash_;
  std::unordered_map<std::string, size_t> seen_;
  size_t longest_ = 0;
  bool firstByte_[256] = {};
  bool lastByte_[256] = {};
  std::vector<std::string> folderNames_;  // tried first at a log line's start
};

// Every value of a key that names a secret (token, password, secret; in
// English or Turkish) in JSON text replaced by "[gizlendi]", and the user
// information of every address hidden (redactText, base/redact.h).
std::string redactSecrets(std::string text);

// The archive's dated name in local time: "kavra-destek-20250301-100000.tar.gz".
std::string bundleFileName();

// What a bundle holds, part by part, as the user is told before it is made,
// in `lang`; the bundle keeps it in Turkish (BENIOKU.txt). `realNames`:
// the names were kept as they are.
std::string bundleList(Language lang, bool realNames);

// The archive's members ("kavra-destek/<part>"), in Turkish whatever the
// process's language: what the program says of this configuration, and the
// files of ours beside it that a bundle may carry (our_files.h), every
// token and password hidden and, unless `realNames`, every name. Returns
// the error of reading the configuration; a part that cannot be made says
// so inside it.
Expected<std::vector<TarMember>> bundleMembers(const std::string& configPath, bool realNames);

// Writes the bundle of the configuration at `configPath` to `path` (0600,
// replaced whole). `accepted`, when given, is called once the configuration
// is read and `path` is one the archive may take (a new name or a regular
// file), before the bundle is made. Blocks while the parts are made (the
// doctor's checks among them): call it off a window's thread.
Error writeSupportBundle(const std::string& configPath, const std::string& path, bool realNames,
                         const std::function<void()>& accepted = {});

}  // namespace kavra
