// The configuration file and the per-folder files beside it: places, reading with size caps,
// atomic writing and removal.
#include "sync/config.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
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

namespace kavra {

namespace dom = simdjson::dom;

Error Config::save(const std::string& path) const {
  return writeFileAtomic(path, encodeConfig(*this));
}

Error writeState(const std::string& path, const FolderState& s) {
  return writeFileAtomic(path, [&](const PieceSink& put) { return encodeState(s, put); });
}

Error removeState(const std::string& configPath, const std::string& folderID) {
  return removeFile(statePath(configPath, folderID));
}

FileLock tryLockFolderPass(const std::string& configPath, const std::string& folderID) {
  return FileLock::tryTake(passLockPath(configPath, folderID));
}

Error removeFolderFiles(const std::string& configPath, const std::string& folderID) {
  if (Error err = removeState(configPath, folderID)) return err;
  if (Error err = removeSkipped(configPath, folderID)) return err;
  (void)removeProgressFile(configPath, folderID);  // only while a pass elsewhere runs
  return removeFile(passLockPath(configPath, folderID));
}

namespace {

// Memory for a text of megabytes. Blocks of 2 MiB or more get a mapping of
// their own, offered huge pages where the system has them: a state file of a
// hundred thousand records is over ten megabytes, and bringing that in one
// small page at a time costs more than parsing it.
template <class T>
struct LargeBlockAllocator {
  using value_type = T;
  static constexpr size_t kLarge = 2 << 20;

  LargeBlockAllocator() = default;
  template <class U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) {}

  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kLarge) return static_cast<T*>(::operator new(bytes));
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    adviseLargePages(p, bytes);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kLarge) {
      ::operator delete(p);
    } else {
      ::munmap(p, bytes);
    }
  }
  template <class U>
  bool operator==(const LargeBlockAllocator<U>&) const {
    return true;
  }
};

using LargeText = std::basic_string<char, std::char_traits<char>, LargeBlockAllocator<char>>;

}  // namespace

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

void readState(const std::string& path, FolderState& s) {
  LargeText data;
  if (readFile(path, data, simdjson::SIMDJSON_PADDING, kMaxStateBytes)) return;
  dom::parser parser;
  // A large document gets its buffers up front, so that they too can be
  // offered huge pages before the parser first touches them.
  if (data.size() >= (1 << 20) && !parser.allocate(data.size()) &&
      !parser.doc.allocate(data.size())) {
    adviseLargePagesInBlock(parser.doc.tape.get());
    adviseLargePagesInBlock(parser.doc.string_buf.get());
  }
  auto doc = parseJsonPadded(parser, data, data.capacity() - data.size());
  if (doc.err) return;
  (void)decodeState(doc.value, s);  // whatever could be read is kept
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
    readState(path, s);
  } catch (const std::bad_alloc&) {
    s = FolderState();  // a state that cannot be held reads as a damaged one
  } catch (const std::length_error&) {
    s = FolderState();
  }
  return s;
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

std::string defaultConfigPath() {
  std::string dir = userConfigDir();
  if (dir.empty()) return ".kavra-desktop.json";
  return joinPath(joinPath(dir, "Kavra"), "desktop.json");
}

std::string statePath(const std::string& configPath, const std::string& folderID) {
  return joinPath(parentDir(configPath), "state-" + folderID + ".json");
}

std::string skippedPath(const std::string& configPath, const std::string& folderID) {
  return joinPath(parentDir(configPath), "skipped-" + folderID + ".json");
}

Error writeSkipped(const std::string& configPath, const std::string& folderID,
                   std::string_view text) {
  return writeFileAtomic(skippedPath(configPath, folderID), text);
}

std::string loadSkipped(const std::string& configPath, const std::string& folderID) {
  auto text = readWholeFile(skippedPath(configPath, folderID), kMaxConfigBytes);
  return text.err ? "" : std::move(text.value);
}

Error removeSkipped(const std::string& configPath, const std::string& folderID) {
  return removeFile(skippedPath(configPath, folderID));
}

std::string progressPath(const std::string& configPath, const std::string& folderID) {
  return joinPath(parentDir(configPath), "progress-" + folderID + ".json");
}

Error writeProgressFile(const std::string& configPath, const std::string& folderID,
                        std::string_view text) {
  return writeFileAtomic(progressPath(configPath, folderID), text);
}

std::string loadProgressFile(const std::string& configPath, const std::string& folderID) {
  auto text = readWholeFile(progressPath(configPath, folderID), kMaxConfigBytes);
  return text.err ? "" : std::move(text.value);
}

Error removeProgressFile(const std::string& configPath, const std::string& folderID) {
  return removeFile(progressPath(configPath, folderID));
}

std::string passLockPath(const std::string& configPath, const std::string& folderID) {
  return joinPath(parentDir(configPath), "pass-" + folderID + ".lock");
}

}  // namespace kavra
