// The configuration file and the per-folder files beside it: places, reading with size caps,
// atomic writing and removal.
#include "sync/store/config_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>

#include "base/files.h"
#include "base/jsonread.h"
#include "base/pathutil.h"
#include "base/plain_errors.h"
#include "platform/system.h"
#include "sync/store/history.h"
#include "sync/store/our_files.h"
#include "sync/store/root_identity.h"
#include "sync/store/state_reader.h"

namespace kavra {

namespace dom = simdjson::dom;

Error writeOwnFile(const std::string& path, std::string_view data) {
  return writeOwnFile(path, [&](const PieceSink& put) { return put(data); });
}

Error writeOwnFile(const std::string& path, const std::function<Error(const PieceSink&)>& produce,
                   Durability durability) {
  if (Error err = writeFileAtomic(path, produce, durability)) return err;
  sweepStaleTemps(parentDir(path), isOurFileName);
  return {};
}

Error Config::save(const std::string& path) const {
  return writeOwnFile(path, encodeConfig(*this));
}

Error writeState(const std::string& path, const FolderState& s) {
  return writeOwnFile(path, [&](const PieceSink& put) { return encodeState(s, put); });
}

FileLock tryLockFolderPass(const std::string& configPath, const std::string& folderID) {
  return FileLock::tryTake(folderPassLockPath(configPath, folderID));
}

Error removeFolderFiles(const std::string& configPath, const std::string& folderID) {
  // A progress file is there only while a pass elsewhere runs.
  (void)removeFolderFile(configPath, kProgressFile, folderID);
  for (const OurFile& f : ourFiles()) {
    if (!f.perFolder || !f.removedWithFolder) continue;
    if (Error err = removeFolderFile(configPath, f.kind, folderID)) return err;
  }
  return {};
}

Expected<std::string> readWholeFile(const std::string& path, size_t limit) {
  std::string data;
  if (Error err = readFile(path, data, simdjson::SIMDJSON_PADDING, limit)) return {{}, err};
  return {std::move(data), {}};
}

namespace {

// The error of a file that cannot be held in memory, reported as its read
// failing, so that callers treat it like any file that cannot be read.
Error noMemory(const std::string& path) { return osError("read", path, ENOMEM); }

Expected<Config> readConfig(const std::string& path) {
  auto data = readWholeFile(path, kMaxConfigBytes);
  if (data.err) {
    if (isNotExist(data.err)) return {Config{}, {}};
    return {{}, plainOsError(data.err, "ayar dosyası")};
  }
  dom::parser parser;
  auto doc = parseJsonPadded(parser, data.value, data.value.capacity() - data.value.size());
  if (doc.err) return {{}, damagedFileError(doc.err, path, data.value)};
  Config c;
  if (Error err = decodeConfig(doc.value, c)) return {{}, damagedFileError(err, path, data.value)};
  return {std::move(c), {}};
}

}  // namespace

Expected<Config> loadConfig(const std::string& path) {
  try {
    return readConfig(path);
  } catch (const std::bad_alloc&) {
    return {{}, noMemory(path)};
  } catch (const std::length_error&) {
    return {{}, noMemory(path)};
  }
}

FolderState loadState(const std::string& path) {
  FolderState s;
  try {
    s = readStateFile(path, kMaxStateBytes);
  } catch (const std::bad_alloc&) {
    s = FolderState();  // a state that cannot be held reads as a damaged one
  } catch (const std::length_error&) {
    s = FolderState();
  }
  return s;
}

StateSummary loadStateSummary(const std::string& path) {
  try {
    return readStateSummaryFile(path, kMaxStateBytes);
  } catch (const std::bad_alloc&) {
    return {};  // as loadState: a state that cannot be held reads as a damaged one
  } catch (const std::length_error&) {
    return {};
  }
}

// --- Places --------------------------------------------------------------

namespace {

// A cleaned join of two elements; an empty element is left out.
std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  return cleanPath(a + "/" + b);
}

}  // namespace

std::string folderFilePath(const std::string& configPath, const FolderFileKind& kind,
                           const std::string& folderID) {
  std::string name;
  name.append(kind.prefix).append(folderID).append(kind.suffix);
  return joinPath(parentDir(configPath), name);
}

Error writeFolderFile(const std::string& configPath, const FolderFileKind& kind,
                      const std::string& folderID, std::string_view text, Durability durability) {
  return writeOwnFile(
      folderFilePath(configPath, kind, folderID), [&](const PieceSink& put) { return put(text); },
      durability);
}

std::string loadFolderFile(const std::string& configPath, const FolderFileKind& kind,
                           const std::string& folderID) {
  auto text = readWholeFile(folderFilePath(configPath, kind, folderID), kind.cap);
  return text.err ? "" : std::move(text.value);
}

Error removeFolderFile(const std::string& configPath, const FolderFileKind& kind,
                       const std::string& folderID) {
  return removeFile(folderFilePath(configPath, kind, folderID));
}

std::string defaultConfigPath() {
  std::string dir = userConfigDir();
  if (dir.empty()) return ".kavra-desktop.json";
  return joinPath(joinPath(dir, "Kavra"), "desktop.json");
}

}  // namespace kavra
