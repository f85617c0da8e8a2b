/*
 * Decodes a parsed state document into a FolderState through tables that pair a JSON key with a
 * function reading its value. decodeStateText parses the text and hands the root to decodeState,
 * which walks the top-level table; the "files" entry leads to readFiles, which applies the second
 * table to each file. Errors are carried back as values while decoding goes on, so a result can
 * hold both an error and the fields that were readable.
 */
#include "testing/state_reference.h"

#include "base/jsonread.h"
#include "base/timeutil.h"

namespace kavra {

namespace dom = simdjson::dom;

namespace {

// Later errors are dropped, so the caller sees the one nearest the start of the document.
void keep(Error& first, Error err) {
  if (err && !first) first = std::move(err);
}

Error readTime(dom::element v, std::string_view field, Time& out) {
  if (v.is_null()) return {};
  std::string_view s;
  if (v.get_string().get(s)) return jsonTypeError(field, "time.Time", v);
  // `out` is assigned only after a successful parse, so a bad time leaves the earlier value in
  // place.
  auto t = parseRFC3339(s);
  if (t.err) return errorf("parsing time %s as \"2006-01-02T15:04:05Z07:00\": %w", quote(s), t.err);
  out = t.value;
  return {};
}

const JsonField<FileState> kFileStateFields[] = {
    {"size",
     [](dom::element v, FileState& f) { return readInt(v, "FileState.files.size", f.Size); }},
    {"mod_time", [](dom::element v,
                    FileState& f) { return readInt(v, "FileState.files.mod_time", f.ModTime); }},
    {"md5",
     [](dom::element v, FileState& f) {
       std::string text;
       Error err = readString(v, "FileState.files.md5", text);
       f.MD5 = Md5Sum::parse(text);
       return err;
     }},
};

Error readFiles(dom::element v, FileTable& files) {
  if (v.is_null()) return {};
  dom::object o;
  if (v.get_object().get(o)) return jsonTypeError("FolderState.files", "map[string]FileState", v);
  // A bad entry does not end the loop; its error is kept and the files after it are still read.
  Error first;
  for (dom::key_value_pair kv : o) {
    // A fresh FileState for each key, so nothing carries over from the file before. It is added
    // even when some of its fields failed.
    FileState f;
    keep(first, readObject(kv.value, "FolderState.files", "FileState", kFileStateFields, f));
    // A key repeated later in the file wins, as with any JSON object.
    files.add(kv.key, f);
  }
  // Sorted once, after all the additions, and also when an entry had an error.
  files.sortByPath();
  return first;
}

const JsonField<FolderState> kStateFields[] = {
    {"files", [](dom::element v, FolderState& s) { return readFiles(v, s.Files); }},
    {"digest",
     [](dom::element v, FolderState& s) { return readString(v, "FolderState.digest", s.Digest); }},
    {"sent_at",
     [](dom::element v, FolderState& s) { return readTime(v, "FolderState.sent_at", s.SentAt); }},
    {"retry",
     [](dom::element v, FolderState& s) { return readBool(v, "FolderState.retry", s.Retry); }},
    {"note",
     [](dom::element v, FolderState& s) { return readString(v, "FolderState.note", s.Note); }},
    {"last_run",
     [](dom::element v, FolderState& s) { return readTime(v, "FolderState.last_run", s.LastRun); }},
};

}  // namespace

// Does not reset `s` first: the caller passes a fresh state or accepts what is already in it.
Error decodeState(dom::element v, FolderState& s) {
  return readObject(v, "FolderState", "FolderState", kStateFields, s);
}

FolderState decodeStateText(std::string_view text) {
  FolderState s;
  // The DOM elements point into the parser's memory, so it must live until decodeState has
  // returned.
  dom::parser parser;
  auto doc = parseJson(parser, text);
  if (doc.err) return s;
  (void)decodeState(doc.value, s);  // whatever could be read is kept
  return s;
}

}  // namespace kavra
