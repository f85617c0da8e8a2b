// The configuration file and the per-folder state files: layout, reading, atomic writing.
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
#include "base/jsonio.h"
#include "base/jsonread.h"
#include "base/pathutil.h"
#include "base/plain_errors.h"
#include "platform/system.h"

namespace kavra {

namespace dom = simdjson::dom;

// --- Records -------------------------------------------------------------

const std::vector<Folder>& Config::folders() const {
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

// --- Encoding ------------------------------------------------------------

std::string encodeConfig(const Config& c) {
  JsonWriter w(true);
  w.beginObject();
  if (!c.Server.empty()) w.key("server").string(c.Server);
  if (c.Autostart) w.key("autostart").boolean(*c.Autostart);
  w.key("folders");
  if (!c.Folders) {
    w.null();
  } else {
    w.beginArray();
    for (const Folder& f : *c.Folders) {
      w.beginObject();
      w.key("id").string(f.ID);
      w.key("path").string(f.Path);
      w.key("name").string(f.Name);
      w.key("server").string(f.Server);
      w.key("token").string(f.Token);
      w.key("company").string(f.Company);
      if (f.Revoked) w.key("revoked").boolean(true);
      w.endObject();
    }
    w.endArray();
  }
  w.endObject();
  return w.take();
}

std::string encodeState(const FolderState& s) {
  std::string out;
  (void)encodeState(s, [&](std::string_view piece) {
    out.append(piece);
    return Error();
  });
  return out;
}

Error encodeState(const FolderState& s, const PieceSink& put) {
  constexpr size_t kPiece = 256 << 10;
  JsonWriter w(true);
  w.beginObject();
  // std::map orders std::string keys as memcmp does: byte order of the UTF-8 text.
  w.key("files").beginObject();
  for (const auto& [rel, f] : s.Files) {
    w.key(rel).beginObject();
    w.key("size").integer(f.Size);
    w.key("mod_time").integer(f.ModTime);
    w.key("md5").string(f.MD5);
    w.endObject();
    if (w.str().size() >= kPiece) {
      if (Error err = put(w.str())) return err;
      w.clear();
    }
  }
  w.endObject();
  w.key("digest").string(s.Digest);
  w.key("sent_at").string(formatRFC3339(s.SentAt));
  w.key("retry").boolean(s.Retry);
  w.key("note").string(s.Note);
  w.key("last_run").string(formatRFC3339(s.LastRun));
  w.endObject();
  return put(w.str());
}

// --- Decoding ------------------------------------------------------------
// Like Go's decoder: a value of the wrong type leaves its field as it was,
// decoding goes on, and the first such error is returned at the end.

namespace {

void keep(Error& first, Error err) {
  if (err && !first) first = std::move(err);
}

Error readTime(dom::element v, std::string_view field, Time& out) {
  if (v.is_null()) return {};
  std::string_view s;
  if (v.get_string().get(s)) return jsonTypeError(field, "time.Time", v);
  auto t = parseRFC3339(s);
  if (t.err) return errorf("parsing time %s as \"2006-01-02T15:04:05Z07:00\": %w", quote(s), t.err);
  out = t.value;
  return {};
}

Error decodeFolder(dom::element v, Folder& f) {
  if (v.is_null()) return {};
  dom::object o;
  if (v.get_object().get(o)) return jsonTypeError("Config.folders", "Folder", v);
  Error first;
  for (dom::key_value_pair kv : o) {
    if (kv.key == "id")
      keep(first, readString(kv.value, "Folder.folders.id", f.ID));
    else if (kv.key == "path")
      keep(first, readString(kv.value, "Folder.folders.path", f.Path));
    else if (kv.key == "name")
      keep(first, readString(kv.value, "Folder.folders.name", f.Name));
    else if (kv.key == "server")
      keep(first, readString(kv.value, "Folder.folders.server", f.Server));
    else if (kv.key == "token")
      keep(first, readString(kv.value, "Folder.folders.token", f.Token));
    else if (kv.key == "company")
      keep(first, readString(kv.value, "Folder.folders.company", f.Company));
    else if (kv.key == "revoked")
      keep(first, readBool(kv.value, "Folder.folders.revoked", f.Revoked));
  }
  return first;
}

Error decodeFolders(dom::element v, std::optional<std::vector<Folder>>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  dom::array a;
  if (v.get_array().get(a)) return jsonTypeError("Config.folders", "[]Folder", v);
  std::vector<Folder> list;
  Error first;
  for (dom::element e : a) {
    Folder f;
    keep(first, decodeFolder(e, f));
    list.push_back(std::move(f));
  }
  out = std::move(list);
  return first;
}

Error decodeConfig(dom::element v, Config& c) {
  if (v.is_null()) return {};
  dom::object o;
  if (v.get_object().get(o)) return jsonTypeError("Config", "Config", v);
  Error first;
  for (dom::key_value_pair kv : o) {
    if (kv.key == "server") {
      keep(first, readString(kv.value, "Config.server", c.Server));
    } else if (kv.key == "autostart") {
      if (kv.value.is_null()) {
        c.Autostart.reset();
        continue;
      }
      bool b = false;
      Error err = readBool(kv.value, "Config.autostart", b);
      if (!err) c.Autostart = b;
      keep(first, err);
    } else if (kv.key == "folders") {
      keep(first, decodeFolders(kv.value, c.Folders));
    }
  }
  return first;
}

Error decodeFileState(dom::element v, std::string_view field, FileState& f) {
  if (v.is_null()) return {};
  dom::object o;
  if (v.get_object().get(o)) return jsonTypeError(field, "FileState", v);
  Error first;
  for (dom::key_value_pair kv : o) {
    if (kv.key == "size")
      keep(first, readInt(kv.value, "FileState.files.size", f.Size));
    else if (kv.key == "mod_time")
      keep(first, readInt(kv.value, "FileState.files.mod_time", f.ModTime));
    else if (kv.key == "md5")
      keep(first, readString(kv.value, "FileState.files.md5", f.MD5));
  }
  return first;
}

Error decodeFiles(dom::element v, FileTable& files) {
  if (v.is_null()) return {};
  dom::object o;
  if (v.get_object().get(o)) return jsonTypeError("FolderState.files", "map[string]FileState", v);
  Error first;
  for (dom::key_value_pair kv : o) {
    FileState f;
    keep(first, decodeFileState(kv.value, "FolderState.files", f));
    // Written in key order, so each record belongs at the end; a key
    // repeated later in the file wins, as with any JSON object.
    std::string key(kv.key);
    if (files.empty() || files.rbegin()->first < key) {
      files.emplace_hint(files.end(), std::move(key), std::move(f));
    } else {
      files[std::move(key)] = std::move(f);
    }
  }
  return first;
}

Error decodeState(dom::element v, FolderState& s) {
  if (v.is_null()) return {};
  dom::object o;
  if (v.get_object().get(o)) return jsonTypeError("FolderState", "FolderState", v);
  Error first;
  for (dom::key_value_pair kv : o) {
    if (kv.key == "files")
      keep(first, decodeFiles(kv.value, s.Files));
    else if (kv.key == "digest")
      keep(first, readString(kv.value, "FolderState.digest", s.Digest));
    else if (kv.key == "sent_at")
      keep(first, readTime(kv.value, "FolderState.sent_at", s.SentAt));
    else if (kv.key == "retry")
      keep(first, readBool(kv.value, "FolderState.retry", s.Retry));
    else if (kv.key == "note")
      keep(first, readString(kv.value, "FolderState.note", s.Note));
    else if (kv.key == "last_run")
      keep(first, readTime(kv.value, "FolderState.last_run", s.LastRun));
  }
  return first;
}

}  // namespace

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
