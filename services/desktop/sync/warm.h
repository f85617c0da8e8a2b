// What a long-running process keeps of each folder between passes: the
// state it wrote last, known by the identity of the file it wrote, and the
// folder's repeated scanner.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "sync/scan/incremental.h"
#include "sync/store/config_files.h"

namespace kavra {

// Which file lies at a path: a file written again, by us or anyone else,
// differs in at least one of these.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t size = 0;
  int64_t mtimeNs = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

std::optional<FileStamp> stampOf(const std::string& path);

class WarmFolder {
 public:
  // The text of a table is kept for the next write while it is at most
  // `maxKeptText` bytes. The default keeps it for folders of a couple of
  // hundred thousand files, whose unchanged passes then cost next to nothing,
  // and drops it for larger ones, where it would cost more memory than the
  // table itself and the table is encoded again instead.
  static constexpr size_t kMaxKeptText = 32 << 20;
  explicit WarmFolder(FolderScanner::Options options, size_t maxKeptText = kMaxKeptText)
      : scanner(std::move(options)), maxKeptText_(maxKeptText) {}

  // The state this process last wrote to `path`, when the file there is
  // still that one; otherwise nothing, and the caller reads the file. The
  // state is handed over: until the next write() it is read from the file.
  std::optional<FolderState> take(const std::string& path);
  // Writes `state` to `path` as writeState does and keeps it when the file
  // will read back exactly as it is (`namesValid`: every path of its table
  // is valid UTF-8). `sameFiles` promises that its table is the one of the
  // state last taken: the text written for it then is written again.
  Error write(const std::string& path, FolderState state, bool namesValid, bool sameFiles = false);

  // The stamp of the file last written while its state is kept.
  std::optional<FileStamp> keptStamp() const;

  FolderScanner scanner;

 private:
  std::optional<FolderState> kept_;
  FileStamp stamp_;
  // The text of the last table written, up to its closing brace, when it
  // was at most maxKeptText_ bytes; empty otherwise.
  std::string filesText_;
  size_t maxKeptText_;
  // The records of the last state written, and how many of them a folder
  // must lose at once before the free memory is given back.
  size_t lastRecords_ = 0;
  static constexpr size_t kTrimAfterLosing = 10000;
};

// The memory of every folder, by folder ID.
class WarmFolders {
 public:
  using LogFunc = std::function<void(const std::string& folderName, const std::string& message)>;
  explicit WarmFolders(LogFunc log) : log_(std::move(log)) {}

  WarmFolder& of(const Folder& folder);
  // Forgets folders that are gone from `folders` or revoked.
  void keepOnly(const std::vector<Folder>& folders);

 private:
  LogFunc log_;
  std::map<std::string, std::unique_ptr<WarmFolder>> byID_;
};

}  // namespace kavra
