/*
 * Keeps each row as a small record holding an offset and length into one shared byte buffer, so
 * sorting and inserting move records while the path bytes stay put. Lookups are binary searches
 * over the records and need them in strict path order. Rows appended by add() may break that
 * order, which ordered_ tracks, and sortByPath() must then run before any lookup. Bytes of
 * replaced rows stay in the buffer until clear().
 */
#include "sync/store/file_table.h"

#include <algorithm>
#include <limits>

namespace kavra {

FileTable::FileTable(std::initializer_list<std::pair<std::string_view, FileState>> rows) {
  for (const auto& [p, s] : rows) add(p, s);
  sortByPath();
}

void FileTable::clear() {
  paths_.clear();
  recs_.clear();
  ordered_ = true;
}

void FileTable::reserve(size_t records, size_t pathBytes) {
  recs_.reserve(recs_.size() + records);
  paths_.reserve(paths_.size() + pathBytes);
}

size_t FileTable::lowerBound(std::string_view p) const {
  const auto it = std::lower_bound(recs_.begin(), recs_.end(), p, [this](const Rec& r, auto key) {
    return std::string_view(paths_.data() + r.off, r.len) < key;
  });
  return static_cast<size_t>(it - recs_.begin());
}

size_t FileTable::indexOf(std::string_view p, size_t hint) const {
  // A stale hint costs one comparison, and the default npos is never below the size, so both fall
  // through to the search.
  if (hint < recs_.size() && path(hint) == p) return hint;
  const size_t i = lowerBound(p);
  return i < recs_.size() && path(i) == p ? i : npos;
}

bool FileTable::pathIs(size_t i, std::string_view prefix, std::string_view name) const {
  const std::string_view p = path(i);
  // The length test stops the two parts overlapping: "a/b" starts with "a/" and ends with "/b",
  // but 3 is not 2 + 2.
  return p.size() == prefix.size() + name.size() && p.starts_with(prefix) && p.ends_with(name);
}

// The pointer goes into recs_, so adding or sorting rows can invalidate it.
const FileState* FileTable::find(std::string_view p) const {
  const size_t i = indexOf(p);
  return i == npos ? nullptr : &recs_[i].state;
}

FileState* FileTable::find(std::string_view p) {
  const size_t i = indexOf(p);
  return i == npos ? nullptr : &recs_[i].state;
}

FileState& FileTable::operator[](std::string_view p) {
  const size_t i = lowerBound(p);
  if (i < recs_.size() && path(i) == p) return recs_[i].state;
  // The offset is the buffer's size before the append, so the record is made first.
  Rec r{paths_.size(), static_cast<uint32_t>(p.size()), {}};
  paths_.append(p);
  return recs_.insert(recs_.begin() + static_cast<std::ptrdiff_t>(i), r)->state;
}

void FileTable::noteAdded() {
  const size_t n = recs_.size();
  // Comparing the last two rows is enough, since earlier pairs were checked as they came; an equal
  // path also clears the flag, so that sortByPath() removes the repeat.
  if (ordered_ && n > 1 && !(path(n - 2) < path(n - 1))) ordered_ = false;
}

void FileTable::add(std::string_view p, const FileState& s) { add(p, {}, s); }

void FileTable::add(std::string_view prefix, std::string_view name, const FileState& s) {
  const size_t len = prefix.size() + name.size();
  // No path comes near this; a longer key could not be told apart.
  if (len > std::numeric_limits<uint32_t>::max()) return;
  recs_.push_back({paths_.size(), static_cast<uint32_t>(len), s});
  paths_.append(prefix).append(name);
  // Every row added takes room, so that offsets tell the order of adding.
  if (len == 0) paths_.push_back('\0');
  noteAdded();
}

void FileTable::sortByPath() {
  if (ordered_) return;
  // A path added later lies later in paths_: among equal paths the last
  // added sorts last and is the one kept.
  const char* base = paths_.data();
  std::sort(recs_.begin(), recs_.end(), [base](const Rec& a, const Rec& b) {
    const int c =
        std::string_view(base + a.off, a.len).compare(std::string_view(base + b.off, b.len));
    return c != 0 ? c < 0 : a.off < b.off;
  });
  size_t out = 0;
  for (size_t i = 0; i < recs_.size(); ++i) {
    // Rows a(1), a(2), b become a(2), b: the first is skipped because its successor has the same
    // path.
    if (i + 1 < recs_.size() && path(i) == path(i + 1)) continue;
    recs_[out++] = recs_[i];
  }
  recs_.resize(out);
  ordered_ = true;
}

bool operator==(const FileTable& a, const FileTable& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Offsets are left out, so tables built in different orders can be equal once sorted.
    if (a.path(i) != b.path(i) || !(a.state(i) == b.state(i))) return false;
  }
  return true;
}

}  // namespace kavra
