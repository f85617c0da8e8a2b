// Every file of ours beside the configuration, in one table: what its name
// looks like, how much of it is ever read, whether it holds a secret,
// whether leaving a folder removes it, and whether a support bundle may
// carry it (always with its secrets taken out). `remove`, `doctor`'s look at
// who may read them, the support bundle and the sweep of temporary files
// left by killed writes all go by this table, so a new kind of file is added
// here once and each of them knows it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "sync/store/config_files.h"

namespace kavra {

struct OurFile {
  // A folder's file: <prefix><folder ID><suffix>. A file of the whole
  // configuration: its name in `prefix`, `suffix` empty.
  FolderFileKind kind;
  bool perFolder;
  bool secret;             // holds a token or a password
  bool removedWithFolder;  // `remove` deletes it with the folder
  bool inBundle;           // a support bundle may carry it, secrets hidden; never a secret file
  // What the bundle's list says of it, for a file a bundle carries.
  const char* bundleText = nullptr;
};

// The key of the support bundles' pseudonyms (sync/diag/support_bundle.h):
// with it a name could be guessed back from its pseudonym.
inline constexpr FolderFileKind kSupportKeyFile{"support-key", "", kMaxSmallFileBytes};

// The table, the configuration file itself first.
std::span<const OurFile> ourFiles();

// The entry a name in the configuration's folder belongs to; none for a
// name of no file of ours. A folder's file matches only with a folder ID
// (36 characters) between its prefix and suffix.
const OurFile* ourFileNamed(std::string_view name);

// Whether `name` is the name of a file of ours (for sweepStaleTemps).
bool isOurFileName(std::string_view name);

}  // namespace kavra
