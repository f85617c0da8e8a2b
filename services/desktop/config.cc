// The configuration file and the per-folder state files: layout, reading, atomic writing.
#include "config.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "jsonio.h"
#include "jsonread.h"
#include "pathutil.h"

namespace kavra {

namespace dom = simdjson::dom;

// --- Records -------------------------------------------------------------

const std::vector<Folder>& Config::folders() const {
  // Static because the function returns a reference, which must stay valid after the call when
  // there is no list to point at.
  static const std::vector<Folder> kNone;
  return Folders ? *Folders : kNone;
}

// Returns a copy, so changing the result doesn't change the configuration; pass it to upsert for
// that. Paths are compared as exact strings, without cleaning.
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

// The path is the key. A folder with a known path replaces the whole record, its ID and token
// included, and keeps its place in the list; a new path goes to the end. A missing list is created
// first, so the file then holds an array rather than null.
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
  return writeFileAtomic(path, encodeState(s));
}

// --- Encoding ------------------------------------------------------------

std::string encodeConfig(const Config& c) {
  JsonWriter w(true);
  w.beginObject();
  if (!c.Server.empty()) w.key("server").string(c.Server);
  // Tests whether a value is present, not whether it is true: an explicit false is written, and an
  // unset choice leaves the key out.
  if (c.Autostart) w.key("autostart").boolean(*c.Autostart);
  w.key("folders");
  // A missing list is written as null and an empty one as []. decodeFolders keeps the two apart
  // when reading, so the difference survives a round trip.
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
  }
  w.endObject();
  w.key("digest").string(s.Digest);
  w.key("sent_at").string(formatRFC3339(s.SentAt));
  w.key("retry").boolean(s.Retry);
  w.key("note").string(s.Note);
  w.key("last_run").string(formatRFC3339(s.LastRun));
  w.endObject();
  return w.take();
}

// --- Decoding ------------------------------------------------------------
// Like Go's decoder: a value of the wrong type leaves its field as it was,
// decoding goes on, and the first such error is returned at the end.

namespace {

// Lets a decoder go through all its keys and still report one error. An empty `err` changes
// nothing, and later errors are dropped once `first` is set.
void keep(Error& first, Error err) {
  if (err && !first) first = std::move(err);
}

// `out` is assigned only after a successful parse, so null, a wrong type or a malformed time
// leaves the earlier value in place.
Error readTime(dom::element v, std::string_view field, Time& out) {
  if (v.is_null()) return {};
  std::string_view s;
  // simdjson's get returns an error code, so a true condition here means the value is not a
  // string. The other decoders test their objects and arrays the same way.
  if (v.get_string().get(s)) return jsonTypeError(field, "time.Time", v);
  auto t = parseRFC3339(s);
  if (t.err) return errorf("parsing time %s as \"2006-01-02T15:04:05Z07:00\": %w", quote(s), t.err);
  out = t.value;
  return {};
}

// Unknown keys are skipped without an error. Callers pass a fresh Folder, so a key that is absent
// leaves that field at its default.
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

// Null clears the list, while a value that is not an array leaves it untouched. An array is built
// in a local list first and then replaces the old one whole, even when some of its elements had
// errors.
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
    // Added even when its decoding failed, so the list has as many entries as the array: [null,
    // {"id":"a"}] gives two folders, the first with default fields.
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
      // Read into a local first, so a value of the wrong type can't turn an unset autostart into
      // an explicit false.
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

// `field` names the place for the error raised when the entry itself is not an object; errors
// inside it use their own fixed names.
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

// Adds to the table instead of replacing it, so null leaves existing entries alone, unlike null in
// decodeFolders.
Error decodeFiles(dom::element v, FileTable& files) {
  if (v.is_null()) return {};
  dom::object o;
  if (v.get_object().get(o)) return jsonTypeError("FolderState.files", "map[string]FileState", v);
  Error first;
  for (dom::key_value_pair kv : o) {
    FileState f;
    keep(first, decodeFileState(kv.value, "FolderState.files", f));
    // Stored even after an error, with the fields that could be read. If a path appears twice, the
    // later entry replaces the earlier one entirely.
    files[std::string(kv.key)] = std::move(f);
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

// Reads until end of file rather than trusting a size asked beforehand, so a file that grows or
// has no known size still works. The descriptor is closed on every path out.
Expected<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, osError("open", path, errno)};
  std::string data;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int code = errno;
      ::close(fd);
      return {{}, osError("read", path, code)};
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {std::move(data), {}};
}

// A missing file is a normal first start and gives a default configuration. Any other failure is
// returned, including one wrongly typed field, and whatever was decoded by then is discarded.
// loadState is the lenient counterpart.
Expected<Config> loadConfig(const std::string& path) {
  auto data = readWholeFile(path);
  if (data.err) {
    if (isNotExist(data.err)) return {Config{}, {}};
    return {{}, data.err};
  }
  // The parser owns the memory behind the parsed document, so it has to outlive every use of
  // doc.value.
  dom::parser parser;
  auto doc = parseJson(parser, data.value);
  if (doc.err) return {{}, doc.err};
  Config c;
  if (Error err = decodeConfig(doc.value, c)) return {{}, err};
  return {std::move(c), {}};
}

// Never reports an error: an unreadable or malformed file gives a default state, and a partly
// wrong one gives the fields that decoded. Callers can't tell a missing file from a damaged one.
FolderState loadState(const std::string& path) {
  FolderState s;
  auto data = readWholeFile(path);
  if (data.err) return s;
  dom::parser parser;
  auto doc = parseJson(parser, data.value);
  if (doc.err) return s;
  (void)decodeState(doc.value, s);  // whatever could be read is kept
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

// Everything but the last element, cleaned; "." for a bare name.
std::string dirPath(const std::string& path) {
  size_t slash = path.rfind('/');
  // The slash is kept in the part passed on, so "/x.json" gives "/" and not the empty string that
  // stands for a bare name.
  return cleanPath(slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
}

}  // namespace

std::string defaultConfigPath() {
  std::string dir = userConfigDir();
  // Without a user configuration directory the file is a hidden one, relative to the working
  // directory.
  if (dir.empty()) return ".kavra-desktop.json";
  return joinPath(joinPath(dir, "Kavra"), "desktop.json");
}

// State files sit beside the configuration file: "/a/desktop.json" with ID "7" gives
// "/a/state-7.json". Moving the configuration therefore moves where states are looked for.
std::string statePath(const std::string& configPath, const std::string& folderID) {
  return joinPath(dirPath(configPath), "state-" + folderID + ".json");
}

// --- Writing -------------------------------------------------------------

namespace {

// Creates `dir` and every missing parent with permission 0700; directories
// that exist are left as they are.
Error makeDirs(const std::string& dir) {
  struct stat st {};
  // stat follows symbolic links, so a link to a directory counts as an existing directory.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return osError("mkdir", dir, ENOTDIR);
  }
  std::string parent = dirPath(dir);
  // Parents are made first, since mkdir creates one level only: for "/a/b/c" the order is /a,
  // /a/b, /a/b/c. The tests end the recursion at the root, at the working directory and at a path
  // that is its own parent.
  if (parent != dir && parent != "." && parent != "/") {
    if (Error err = makeDirs(parent)) return err;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    // Saved because the lstat below may overwrite errno, and the error reported should be mkdir's.
    int code = errno;
    // Someone else may have made it meanwhile.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return osError("mkdir", dir, code);
  }
  // The umask may have taken bits away; the owner must be able to use it.
  ::chmod(dir.c_str(), 0700);
  return {};
}

Error writeAll(int fd, const std::string& name, const std::string& data) {
  // write may accept fewer bytes than asked. If 4 of 10 go through, the next call starts at offset
  // 4 with 6 left.
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osError("write", name, errno);
    done += static_cast<size_t>(n);
  }
  return {};
}

// Writes `data` into a new file named `path` + ".tmp-" + a random suffix,
// created 0600, and forces it to stable storage. On failure the file is gone.
Expected<std::string> writeTemp(const std::string& path, const std::string& data) {
  // mkostemp replaces the six X's in place, so `name` holds the real file name afterwards. The
  // file is in the target's own directory, which keeps the later rename within one file system.
  std::string name = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return {{}, osError("open", path + ".tmp", errno)};
  Error err = writeAll(fd, name, data);
  // From here each step runs only if the ones before succeeded, so `err` keeps the first failure.
  // The close below runs regardless and reports its own error only when there is no earlier one.
  if (!err && ::fchmod(fd, 0600) != 0) err = osError("chmod", name, errno);
  // Must come before the caller's rename; otherwise a crash could leave the target's name on a
  // file whose contents never reached the disk.
  if (!err && ::fsync(fd) != 0) err = osError("sync", name, errno);
  if (::close(fd) != 0 && !err) err = osError("close", name, errno);
  if (err) {
    ::unlink(name.c_str());
    return {{}, err};
  }
  return {std::move(name), {}};
}

Error syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return osError("open", dir, errno);
  Error err;
  // Some file systems cannot sync a directory; nothing more can be done there.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) err = osError("sync", dir, errno);
  ::close(fd);
  return err;
}

}  // namespace

// A write killed between its two steps leaves its temporary file behind, and
// a configuration's temporary file holds tokens: once a write has landed,
// temporary files of the same target that no live write can still own go.
static void removeStaleTemps(const std::string& dir, const std::string& path) {
  // Has to match the name pattern in writeTemp, or leftovers would no longer be found.
  const std::string prefix = baseName(path) + ".tmp-";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  // Ten minutes in seconds. A file last modified 601 seconds ago is removed, while one from 599
  // seconds ago may belong to another process still writing and stays.
  const time_t cutoff = ::time(nullptr) - 600;
  while (struct dirent* e = ::readdir(d)) {
    if (std::string_view(e->d_name).substr(0, prefix.size()) != prefix) continue;
    struct stat st {};
    // Links are not followed and only regular files qualify, so a link or directory that happens
    // to carry the prefix is left alone.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_mtime < cutoff) {
      ::unlinkat(::dirfd(d), e->d_name, 0);
    }
  }
  ::closedir(d);
}

// Writes a complete temporary file, then renames it over the target, so a reader sees either the
// old contents or the new ones, never a mixture. Until the rename succeeds the old file is
// untouched.
Error writeFileAtomic(const std::string& path, const std::string& data) {
  const std::string dir = dirPath(path);
  if (Error err = makeDirs(dir)) return err;
  auto tmp = writeTemp(path, data);
  if (tmp.err) return tmp.err;
  if (::rename(tmp.value.c_str(), path.c_str()) != 0) {
    // Taken before unlink, which may change errno.
    int code = errno;
    ::unlink(tmp.value.c_str());
    return osError("rename", tmp.value + " " + path, code);
  }
  removeStaleTemps(dir, path);
  // Makes the rename itself durable, since it is a change to the directory. An error from this
  // step comes after the new contents are already in place, so a failed result doesn't mean the
  // old file is still there.
  return syncDir(dir);
}

}  // namespace kavra
