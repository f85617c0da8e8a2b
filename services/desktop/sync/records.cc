// The records' own operations: finding and replacing folders.
#include "sync/records.h"

namespace kavra {

const std::vector<Folder>& Config::folders() const {
  // Static, since a reference is returned: an absent list needs an empty vector that outlives the
  // call.
  static const std::vector<Folder> kNone;
  return Folders ? *Folders : kNone;
}

std::optional<Folder> Config::find(const std::string& path) const {
  for (const Folder& f : folders()) {
    if (f.Path == path) return f;
  }
  return std::nullopt;
}

std::optional<Folder> Config::findByID(const std::string& id) const {
  for (const Folder& f : folders()) {
    if (f.ID == id) return f;
  }
  return std::nullopt;
}

void Config::upsert(const Folder& folder) {
  if (!Folders) Folders.emplace();
  for (Folder& f : *Folders) {
    if (f.Path == folder.Path) {
      // Overwrites the whole record, ID and Token included; only its place in the list stays.
      f = folder;
      return;
    }
  }
  // May reallocate, so references into folders() must not be kept across this call.
  Folders->push_back(folder);
}

}  // namespace kavra
