// The folder scanner: manifest entries, per-file records and the folder digest.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/timeutil.h"
#include "sync/config.h"

namespace kavra {

// One file of the manifest.
struct Entry {
  std::string Path;  // relative, "/"-joined
  int64_t Size = 0;
  std::string MD5;       // 32 lower-case hex digits
  std::string Modified;  // UTC, whole seconds, "2006-01-02T15:04:05Z"
  Time modTime;          // never written; used for ordering

  friend bool operator==(const Entry& a, const Entry& b) {
    return a.Path == b.Path && a.Size == b.Size && a.MD5 == b.MD5 && a.Modified == b.Modified;
  }
};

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
// std::move when it is not needed afterwards, and unchanged files cost no
// allocation.
Expected<ScanOutput> scanFolder(const std::string& root, FileTable previous, const Time& now,
                                const ScanWatch& watch = {});

// Hashes open files on the scanner's small pool of worker threads.
class FileHasher {
 public:
  FileHasher();
  ~FileHasher();
  FileHasher(const FileHasher&) = delete;
  FileHasher& operator=(const FileHasher&) = delete;

  // Takes ownership of `fd`, a regular file of about `size` bytes.
  void add(size_t index, int fd, int64_t size);
  // Waits for every file added; each result is the index given and the MD5,
  // "" for a file that could not be read. In no set order.
  std::vector<std::pair<size_t, std::string>> finish();

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

// Whether a file or directory name is left out of every scan.
bool ignored(std::string_view name);

// The MD5 of a file's content as 32 lower-case hex digits, read streaming.
Expected<std::string> fileMD5(const std::string& path);

// The folder digest: SHA-1 over the sorted "path|size|md5\n" lines.
std::string digestOf(const std::vector<Entry>& entries);

// Writes one entry as its manifest JSON object.
class JsonWriter;
void writeEntry(JsonWriter& w, const Entry& e);

}  // namespace kavra
