// The folder scanner: manifest entries, per-file records and the folder digest.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/timeutil.h"
#include "sync/scan/judge.h"
#include "sync/store/entry.h"
#include "sync/store/records.h"

namespace kavra {

inline constexpr size_t kMaxEntries = 5000;
inline constexpr int kMaxDirDepth = 5;
// Files changed more recently than this before the scan time are left out.
inline constexpr Duration kSettle = std::chrono::seconds(5);

struct ScanOutput {
  std::vector<Entry> entries;  // newest first, at most kMaxEntries
  FileTable files;             // every file taken
};

class Progress;
struct SkipAccount;

// Optional watchers of a scan: the account of what it leaves out, and the
// progress of its hashing. Either may be absent.
struct ScanWatch {
  SkipAccount* skipped = nullptr;
  Progress* progress = nullptr;
};

// Walks `root` without following symbolic links. Only a root that cannot be
// looked up or listed is an error; anything else unreadable is left out.
// The records of `previous` are reused for the new table: pass it with
// std::move when it is not needed afterwards, so that it is let go before
// the new table is sorted.
Expected<ScanOutput> scanFolder(const std::string& root, FileTable previous, const Time& now,
                                const ScanWatch& watch = {});
// The same with the scan's options (our own folder left out).
Expected<ScanOutput> scanFolder(const std::string& root, FileTable previous, const Time& now,
                                const ScanWatch& watch, const ScanOptions& options);

// The directories a scan of `root` walks into, told to `seen` by their paths
// relative to the root ("" for the root itself, first), in the walk's
// order: the judge's rules decide as in the scan (names left out, no link
// followed, the depth, our own folder), so that these are the directories
// a watch of the folder watches. One that cannot be opened or listed is
// left out with what lies below it. An error when the root cannot be
// opened (or is no longer the directory pinned).
Error walkedDirectories(const std::string& root, const ScanOptions& options,
                        const std::function<void(std::string_view rel)>& seen);

// Whether a file or directory name is left out of every scan.
bool ignored(std::string_view name);

// The folder digest: SHA-1 over the sorted "path|size|md5\n" lines.
std::string digestOf(const std::vector<Entry>& entries);

// The files a scan took, in the walk's order, as the records they will
// have: the MD5 stays empty until hashed, and a file still without one after
// hashing could not be read and is left out. A file the previous table knew
// starts from a copy of its record, so an unchanged file costs no hashing
// and no allocation of its own. `mods` holds each file's time as read.
// `held` the files recorded but not listed (dated in the future, seen for
// the first time as they are), in increasing order.
struct FoundFiles {
  FileTable table;
  std::vector<Time> mods;
  std::vector<size_t> held;

  size_t size() const { return mods.size(); }
  void reserve(const FileTable& like) {
    table.reserve(like.size(), like.pathBytes());
    mods.reserve(like.size());
  }
  void add(std::string_view prefix, std::string_view name, const FileState& s, const Time& mod,
           bool hold = false) {
    if (hold) held.push_back(mods.size());
    table.add(prefix, name, s);
    mods.push_back(mod);
  }
};

// The end of a scan, shared by the scanners: the files of `found` (in the
// walk's order, hashing done) become the newest entries and the record
// table, sorted once (the held files recorded, not listed); `skipped`, when
// given, counts those left out after the walk: the files that could not be hashed, the names that
// are not valid UTF-8 and the files beyond the list's room.
ScanOutput finishScan(FoundFiles& found, SkipAccount* skipped);

}  // namespace kavra
