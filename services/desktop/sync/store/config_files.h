// The configuration file and the per-folder files beside it: places, reading with size caps,
// atomic writing and removal.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/files.h"
#include "sync/store/config_json.h"
#include "sync/store/records.h"

namespace kavra {

// <user config dir>/Kavra/desktop.json, or ".kavra-desktop.json" when the
// user's configuration directory cannot be determined. Never fails.
std::string defaultConfigPath();

// A missing file gives an empty Config and no error. Any other read or
// decode failure is returned and no record; so is a file over
// kMaxConfigBytes or one that cannot be held in memory.
Expected<Config> loadConfig(const std::string& path);

// Never fails: whatever could be decoded, with an empty Files map at least.
// A file over kMaxStateBytes, or one that cannot be held in memory, reads as
// empty.
FolderState loadState(const std::string& path);
// summaryOf(loadState(path)), without keeping the table (state_reader.h).
StateSummary loadStateSummary(const std::string& path);

// Replaces one of our own files in the configuration folder whole
// (writeFileAtomic) and then sweeps that folder of the temporary files killed
// writes of our files (our_files.h) left there (sweepStaleTemps): a
// configuration's temporary file holds tokens. Every file of ours beside the configuration is
// written here; a file written anywhere else (a support bundle) never sweeps its folder.
Error writeOwnFile(const std::string& path, std::string_view data);
Error writeOwnFile(const std::string& path, const std::function<Error(const PieceSink&)>& produce,
                   Durability durability = Durability::Durable);

// One kind of file that each folder has beside the configuration file:
// <dir of configPath>/<prefix><folder ID><suffix>, cleaned, owner-only,
// replaced whole, and read whole only up to `cap` bytes.
struct FolderFileKind {
  std::string_view prefix;
  std::string_view suffix;
  size_t cap;
};

// The largest files read. A configuration holds a few records per folder; a
// state file about a hundred bytes per file of its folder. A longer file is
// refused before it is read, as one that cannot be read: a configuration
// gives the read error, a state file reads as empty.
inline constexpr size_t kMaxConfigBytes = size_t{16} << 20;
inline constexpr size_t kMaxStateBytes = size_t{512} << 20;
// The preferences, a progress file and a root identity hold a few hundred
// bytes; a longer one is damaged.
inline constexpr size_t kMaxSmallFileBytes = size_t{1} << 20;

// The folder's records (records.h).
inline constexpr FolderFileKind kStateFile{"state-", ".json", kMaxStateBytes};
// The account of files not sent (account.h); a missing or damaged one reads
// as an empty account.
inline constexpr FolderFileKind kSkippedFile{"skipped-", ".json", kMaxConfigBytes};
// The progress of a pass under way, written now and then by the process that
// runs it, removed at its end.
inline constexpr FolderFileKind kProgressFile{"progress-", ".json", kMaxSmallFileBytes};
// The file whose lock a process holds while its pass over the folder is
// under way; never read.
inline constexpr FolderFileKind kPassLockFile{"pass-", ".lock", 0};

std::string folderFilePath(const std::string& configPath, const FolderFileKind& kind,
                           const std::string& folderID);
Error writeFolderFile(const std::string& configPath, const FolderFileKind& kind,
                      const std::string& folderID, std::string_view text,
                      Durability durability = Durability::Durable);
// The whole text; empty when the file is missing, cannot be read or is
// longer than the kind's cap.
std::string loadFolderFile(const std::string& configPath, const FolderFileKind& kind,
                           const std::string& folderID);
// One already gone is no error.
Error removeFolderFile(const std::string& configPath, const FolderFileKind& kind,
                       const std::string& folderID);

inline std::string statePath(const std::string& configPath, const std::string& folderID) {
  return folderFilePath(configPath, kStateFile, folderID);
}

Error writeState(const std::string& path, const FolderState& s);

// The file whose lock is the pass lock of the folder `folderID`.
inline std::string folderPassLockPath(const std::string& configPath, const std::string& folderID) {
  return folderFilePath(configPath, kPassLockFile, folderID);
}

// Takes the pass lock of the folder `folderID` without waiting (FileLock).
FileLock tryLockFolderPass(const std::string& configPath, const std::string& folderID);

// Removes every file of a folder that is left for good (our_files.h: the
// state file, the account of files not sent, the progress file, the
// delivery history, the root identity and the pass lock file); files
// already gone are no error.
Error removeFolderFiles(const std::string& configPath, const std::string& folderID);

// The whole content of a file of at most `limit` bytes; "open" and "read"
// errors as operating-system errors, EFBIG for a longer file. Its spare
// capacity holds the JSON parser's padding, so that parseJsonPadded can read
// it without a copy.
Expected<std::string> readWholeFile(const std::string& path, size_t limit = kMaxConfigBytes);

}  // namespace kavra
