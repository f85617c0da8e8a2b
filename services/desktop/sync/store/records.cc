// The records' own operations: finding and replacing folders, a state's summary.
#include "sync/store/records.h"

namespace kavra {

namespace {

// Turns MD5 sums into hex text and back, looks up and replaces connected folders in the
// configuration, and condenses a folder's state. Whether a sum is known travels with its bytes,
// and folder lookups are linear walks that stop at the first match.
constexpr char kHexDigits[] = "0123456789abcdef";

// Takes lower-case digits only, as appendHex writes them; 'A' gives -1, which makes parse reject
// the whole text.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void Md5Sum::appendHex(std::string& out) const {
  if (!known) return;
  size_t at = out.size();
  out.resize(at + 2 * bytes.size());
  char* p = out.data() + at;
  for (uint8_t b : bytes) {
    *p++ = kHexDigits[b >> 4];
    *p++ = kHexDigits[b & 15];
  }
}

std::string Md5Sum::hex() const {
  std::string out;
  out.reserve(known ? 32 : 0);
  appendHex(out);
  return out;
}

Md5Sum Md5Sum::parse(std::string_view hex) {
  Md5Sum m;
  if (hex.size() != 32) return m;
  for (size_t i = 0; i < 16; ++i) {
    int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
    // A fresh sum goes back here, not m, whose first bytes may already be filled.
    if (hi < 0 || lo < 0) return Md5Sum();
    // "a7" gives 10 << 4 | 7 = 167.
    m.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  m.known = true;
  return m;
}

Md5Sum Md5Sum::of(const unsigned char (&raw)[16]) {
  Md5Sum m;
  for (size_t i = 0; i < 16; ++i) m.bytes[i] = raw[i];
  m.known = true;
  return m;
}

const std::vector<Folder>& Config::folders() const {
  // Static, so the reference returned for an absent list stays valid after the call.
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
      f = folder;
      return;
    }
  }
  Folders->push_back(folder);
}

// The values are matched by position, so their order must follow StateSummary's fields.
StateSummary summaryOf(const FolderState& s) {
  return {s.LastRun, static_cast<int64_t>(s.Files.size()), s.Note, s.Retry};
}

}  // namespace kavra
