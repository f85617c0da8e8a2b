// The table of our files beside the configuration.
#include "sync/store/our_files.h"

#include <iterator>

#include "sync/store/history.h"
#include "sync/store/root_identity.h"

namespace kavra {

namespace {

// A folder ID: a UUID in its 36-character form.
constexpr size_t kFolderIDLength = 36;

// The four flags follow the order of OurFile's members: perFolder, secret, removedWithFolder,
// inBundle. All are bool, so two in the wrong order still compile.
constexpr OurFile kOurFiles[] = {
    // The configuration: every folder's token.
    {{"desktop.json", "", kMaxConfigBytes}, false, true, false, false},
    {{"preferences.json", "", kMaxSmallFileBytes},
     false,
     false,
     false,
     true,
     "tercihler (parolalar çıkarılmış)"},
    // The proxy's user name and password.
    {{"proxy-auth.json", "", kMaxSmallFileBytes}, false, true, false, false},
    {kStateFile, true, false, true, false},
    {kSkippedFile, true, false, true, false},
    {kProgressFile, true, false, true, false},
    {kHistoryFile, true, false, true, false},
    {kOlderHistoryFile, true, false, true, false},
    {kRootIdentityFile, true, false, true, false},
    {kPassLockFile, true, false, true, false},
    {kSupportKeyFile, false, true, false, false},
};

bool matches(const OurFile& f, std::string_view name) {
  const std::string_view prefix = f.kind.prefix, suffix = f.kind.suffix;
  if (!f.perFolder) return name == prefix;
  // The length goes first: it keeps substr within the name and tells apart kinds whose endings
  // overlap. A history-<id>.1.jsonl also ends in ".jsonl", but has 8 + 36 + 8 = 52 characters
  // where the current generation has 50. The characters in the ID's place are not looked at.
  return name.size() == prefix.size() + kFolderIDLength + suffix.size() &&
         name.substr(0, prefix.size()) == prefix &&
         name.substr(name.size() - suffix.size()) == suffix;
}

}  // namespace

std::span<const OurFile> ourFiles() { return kOurFiles; }

const OurFile* ourFileNamed(std::string_view name) {
  for (const OurFile& f : kOurFiles) {
    // The pointer is into the static table, so it stays valid as long as the program runs.
    if (matches(f, name)) return &f;
  }
  return nullptr;
}

bool isOurFileName(std::string_view name) { return ourFileNamed(name) != nullptr; }

}  // namespace kavra
