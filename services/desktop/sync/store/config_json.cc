// The configuration and state records written and read as JSON, in the file layout.
#include "sync/store/config_json.h"

#include <charconv>

#include "base/jsonio.h"
#include "base/jsonread.h"
#include "base/timeutil.h"
#include "sync/store/state_writer.h"

namespace kavra {

namespace dom = simdjson::dom;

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

namespace {
void appendInteger(std::string& out, int64_t v) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}
}  // namespace

std::string encodeState(const FolderState& s) {
  std::string out;
  (void)encodeState(s, [&](std::string_view piece) {
    out.append(piece);
    return Error();
  });
  return out;
}

Error encodeState(const FolderState& s, const PieceSink& put) { return encodeState(s, put, put); }

namespace {

// The fields after the table, and the document's closing brace.
void writeRest(JsonWriter& w, const FolderState& s) {
  w.key("digest").string(s.Digest);
  w.key("sent_at").string(formatRFC3339(s.SentAt));
  w.key("retry").boolean(s.Retry);
  w.key("note").string(s.Note);
  w.key("last_run").string(formatRFC3339(s.LastRun));
  w.endObject();
}

}  // namespace

std::string encodeStateRest(const FolderState& s) {
  JsonWriter w(true);
  w.beginObject();
  w.key("files").beginObject().endObject();
  w.clear();
  writeRest(w, s);
  return w.take();
}

Error encodeState(const FolderState& s, const PieceSink& table, const PieceSink& rest) {
  constexpr size_t kPiece = 256 << 10;
  JsonWriter w(true);
  w.beginObject();
  // The table is in byte order of the paths' UTF-8 text.
  w.key("files").beginObject();
  // A record's body is laid out here at once, exactly as the writer would
  // lay it out field by field (the table is most of the file's text).
  std::string body;
  for (const auto& [rel, f] : s.Files) {
    body.assign("{\n      \"size\": ");
    appendInteger(body, f.Size);
    body.append(",\n      \"mod_time\": ");
    appendInteger(body, f.ModTime);
    body.append(",\n      \"md5\": \"");
    f.MD5.appendHex(body);
    body.append("\"\n    }");
    w.key(rel).raw(body);
    if (w.str().size() >= kPiece) {
      if (Error err = table(w.str())) return err;
      w.clear();
    }
  }
  w.endObject();
  if (Error err = table(w.str())) return err;
  w.clear();
  writeRest(w, s);
  return rest(w.str());
}

namespace {

void keep(Error& first, Error err) {
  if (err && !first) first = std::move(err);
}

// Null takes back the choice; a value of the wrong type leaves it as it was.
Error readChoice(dom::element v, std::string_view field, std::optional<bool>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  bool b = false;
  if (Error err = readBool(v, field, b)) return err;
  out = b;
  return {};
}

const JsonField<Folder> kFolderFields[] = {
    {"id", [](dom::element v, Folder& f) { return readString(v, "Folder.folders.id", f.ID); }},
    {"path",
     [](dom::element v, Folder& f) { return readString(v, "Folder.folders.path", f.Path); }},
    {"name",
     [](dom::element v, Folder& f) { return readString(v, "Folder.folders.name", f.Name); }},
    {"server",
     [](dom::element v, Folder& f) { return readString(v, "Folder.folders.server", f.Server); }},
    {"token",
     [](dom::element v, Folder& f) { return readString(v, "Folder.folders.token", f.Token); }},
    {"company",
     [](dom::element v, Folder& f) { return readString(v, "Folder.folders.company", f.Company); }},
    {"revoked",
     [](dom::element v, Folder& f) { return readBool(v, "Folder.folders.revoked", f.Revoked); }},
};

// Null is no list at all, written back as null.
Error readFolders(dom::element v, std::optional<std::vector<Folder>>& out) {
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
    keep(first, readObject(e, "Config.folders", "Folder", kFolderFields, f));
    list.push_back(std::move(f));
  }
  out = std::move(list);
  return first;
}

const JsonField<Config> kConfigFields[] = {
    {"server", [](dom::element v, Config& c) { return readString(v, "Config.server", c.Server); }},
    {"autostart",
     [](dom::element v, Config& c) { return readChoice(v, "Config.autostart", c.Autostart); }},
    {"folders", [](dom::element v, Config& c) { return readFolders(v, c.Folders); }},
};

}  // namespace

Error decodeConfig(dom::element v, Config& c) {
  return readObject(v, "Config", "Config", kConfigFields, c);
}

}  // namespace kavra
