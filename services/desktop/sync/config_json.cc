// The configuration and state records written and read as JSON, in the file layout.
#include "sync/config_json.h"

#include "base/jsonio.h"
#include "base/jsonread.h"
#include "base/timeutil.h"

namespace kavra {

namespace dom = simdjson::dom;

// Turns the configuration and a folder's state into JSON text, and fills the same records from a
// parsed document. Writing runs one JsonWriter through a fixed order of keys, and a state can
// leave it in pieces handed to a sink. Reading walks an object's keys, skips unknown ones and goes
// on after a bad value, so the caller gets the first error along with whatever else was decoded.
// Keys absent from the document leave their fields untouched, so defaults come from the record
// passed in.
std::string encodeConfig(const Config& c) {
  JsonWriter w(true);
  w.beginObject();
  if (!c.Server.empty()) w.key("server").string(c.Server);
  // Tests whether a choice was made, not its value: an explicit false is written, an unset one is
  // left out.
  if (c.Autostart) w.key("autostart").boolean(*c.Autostart);
  w.key("folders");
  // No list is written as null and an empty list as []; decodeFolders restores the same
  // difference.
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

// The sink gets a view of the writer's buffer, which is cleared after the call, so it must use or
// copy the bytes before returning. Its first error ends the encoding, with the text passed on so
// far incomplete.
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
    // Checked after a whole record, so a piece may exceed 256 KiB: at 262,100 bytes nothing is
    // sent, and a further record of 120 bytes sends 262,220. Writing resumes inside the open
    // object, so clear() may drop only the text, not the nesting.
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

namespace {

// The earliest error wins: with a bad size and then a bad md5, the size is reported.
void keep(Error& first, Error err) {
  if (err && !first) first = std::move(err);
}

// The time is assigned only after a successful parse; null or a bad value leaves it as it was.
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
    // A folder with a bad field or a null entry is still added, so the list matches the array in
    // length and order.
    list.push_back(std::move(f));
  }
  // Replaces the list, so a second "folders" key discards the first one's entries.
  out = std::move(list);
  return first;
}

}  // namespace

// Fields may already be set when an error is returned; readConfig then discards the whole record.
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
        // Null means unset, not false.
        c.Autostart.reset();
        continue;
      }
      bool b = false;
      Error err = readBool(kv.value, "Config.autostart", b);
      // Set only on success, or a bad value would pass for a chosen false.
      if (!err) c.Autostart = b;
      keep(first, err);
    } else if (kv.key == "folders") {
      keep(first, decodeFolders(kv.value, c.Folders));
    }
  }
  return first;
}

namespace {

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

// Adds to the table without clearing it, so a repeated "files" key merges its records.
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
    // With "a" and "c" stored, "d" is appended without a search, while "b" or a second "c" takes
    // the lookup; the latter replaces the whole record, not single fields.
    if (files.empty() || files.rbegin()->first < key) {
      files.emplace_hint(files.end(), std::move(key), std::move(f));
    } else {
      files[std::move(key)] = std::move(f);
    }
  }
  return first;
}

}  // namespace

// Unlike the configuration, a partly decoded state is used: readState ignores the error and keeps
// the fields that were filled.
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

}  // namespace kavra
