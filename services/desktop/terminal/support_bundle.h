// `support-bundle`: what support needs to find out why, in one archive,
// without a token, a password or a file's content, and without the names of
// files, folders and companies unless asked for.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "terminal/output.h"

namespace kavra {

// Replaces names by pseudonyms in text. The same name always gets the same
// pseudonym from the same key; a name is matched only as a whole (not inside
// a longer word), in its plain, JSON-escaped and log-escaped forms.
class Pseudonyms {
 public:
  explicit Pseudonyms(std::string key) : key_(std::move(key)) {}
  // A folder's path, name or company: one pseudonym of `prefix` for each.
  void addName(const std::string& name, std::string_view prefix);
  // A relative "/"-joined file path: the whole path and each element (an
  // element keeps its extension). Elements under three bytes stay as they
  // are: too short to tell anything, too common to replace safely.
  void addPath(const std::string& path);
  std::string apply(std::string text) const;

 private:
  std::string pseudonym(const std::string& name, std::string_view prefix) const;
  void add(const std::string& name, const std::string& replacement);

  std::string key_;
  std::map<std::string, std::string> names_;  // original form -> replacement
};

// Every value of a key that names a secret (token, password, secret; in
// English or Turkish) in JSON text replaced by "[gizlendi]", and the user
// information of every address hidden (redactText, base/redact.h).
std::string redactSecrets(std::string text);

struct BundleOptions {
  std::string out;     // the archive's path; empty: a dated name in the working directory
  bool names = false;  // keep the real names of files, folders and companies
};

// Lists what the archive holds to `out`, writes it (0600) and says where
// it is. Returns the error of reading the configuration or writing the
// archive; a part that cannot be made says so inside the archive.
Error supportBundle(const std::string& configPath, const BundleOptions& opts, const Output& out);

}  // namespace kavra
