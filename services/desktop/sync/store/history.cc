// The delivery history: JSON lines appended with O_APPEND, two generations.
#include "sync/store/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/files.h"
#include "base/jsonio.h"
#include "base/jsonread.h"
#include "base/pathutil.h"
#include "sync/store/config_files.h"

namespace kavra {

namespace {

namespace dom = simdjson::dom;

std::string encode(const Delivery& d) {
  JsonWriter w;
  w.beginObject().key("kind").string("upload");
  writeMembers(w, d);
  w.endObject();
  return w.take() + "\n";
}

std::string encode(const PassRecord& p) {
  JsonWriter w;
  w.beginObject().key("kind").string("pass");
  writeMembers(w, p);
  w.endObject();
  return w.take() + "\n";
}

std::string text(dom::element e, const char* key) {
  std::string_view v;
  if (e[key].get(v) != simdjson::SUCCESS) return "";
  return std::string(v);
}

int64_t number(dom::element e, const char* key) {
  int64_t v = 0;
  if (e[key].get(v) != simdjson::SUCCESS) return 0;
  return v;
}

std::optional<Time> when(dom::element e, const char* key) {
  std::string_view v;
  if (e[key].get(v) != simdjson::SUCCESS) return std::nullopt;
  auto t = parseRFC3339(v);
  if (t.err) return std::nullopt;
  return t.value;
}

// One line's record. A line that does not parse may be the part of a line
// left by a write cut short with a whole record glued after it (as writers
// before the break that now precedes such a record left it): the record is
// taken from the last place in the line where one begins. `{"kind":` cannot
// appear inside a record's text, where every quote is escaped.
bool parseRecord(dom::parser& parser, std::string_view line, dom::element& e) {
  if (parser.parse(line.data(), line.size(), true).get(e) == simdjson::SUCCESS) return true;
  constexpr std::string_view kStart = "{\"kind\":";
  const size_t at = line.rfind(kStart);
  if (at == std::string_view::npos || at == 0) return false;
  line.remove_prefix(at);
  return parser.parse(line.data(), line.size(), true).get(e) == simdjson::SUCCESS;
}

// Reads one generation's whole lines into `h`.
void readInto(const std::string& all, History& h) {
  dom::parser parser;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) break;  // a line still being written, or cut short
    std::string_view line(all.data() + start, end - start);
    start = end + 1;
    dom::element e;
    if (!parseRecord(parser, line, e)) continue;
    const std::string kind = text(e, "kind");
    if (kind == "upload") {
      auto finished = when(e, "finished");
      if (!finished) continue;
      h.deliveries.push_back({*finished, text(e, "path"), number(e, "size"), text(e, "mod_time"),
                              text(e, "md5"), text(e, "server"), number(e, "duration_ms"),
                              number(e, "chunks")});
      if (h.since.isZero() || finished->sec < h.since.sec) h.since = *finished;
    } else if (kind == "pass") {
      auto at = when(e, "at");
      if (!at) continue;
      h.passes.push_back(
          {*at, number(e, "wanted"), number(e, "uploaded"), number(e, "failed"), text(e, "error")});
      if (h.since.isZero() || at->sec < h.since.sec) h.since = *at;
    }
  }
}

}  // namespace

void writeMembers(JsonWriter& w, const Delivery& d) {
  w.key("finished").string(formatRFC3339(d.finished));
  w.key("path").string(d.path);
  w.key("size").integer(d.size);
  w.key("mod_time").string(d.modified);
  w.key("md5").string(d.md5);
  w.key("server").string(d.server);
  w.key("duration_ms").integer(d.durationMs);
  w.key("chunks").integer(d.chunks);
}

void writeMembers(JsonWriter& w, const PassRecord& p) {
  w.key("at").string(formatRFC3339(p.at));
  w.key("wanted").integer(p.wanted);
  w.key("uploaded").integer(p.uploaded);
  w.key("failed").integer(p.failed);
  w.key("error").string(p.error);
}

HistoryWriter::HistoryWriter(std::string configPath, std::string folderID)
    : configPath_(std::move(configPath)), folderID_(std::move(folderID)) {}

HistoryWriter::~HistoryWriter() = default;

Error HistoryWriter::add(const Delivery& d) { return append(encode(d)); }
Error HistoryWriter::add(const PassRecord& p) { return append(encode(p)); }

Error HistoryWriter::append(const std::string& line) {
  const std::string path = folderFilePath(configPath_, kHistoryFile, folderID_);
  struct stat st {};
  if (fd_ && ::fstat(fd_.get(), &st) == 0 && st.st_size >= static_cast<off_t>(kMaxHistoryBytes)) {
    // Full: this generation becomes the older one, replacing it.
    fd_.reset();
    if (::rename(path.c_str(), folderFilePath(configPath_, kOlderHistoryFile, folderID_).c_str()) !=
            0 &&
        errno != ENOENT) {
      return osError("rename", path, errno);
    }
  }
  if (!fd_) {
    if (Error err = makeDirs(parentDir(path), 0700)) return err;
    // Read too: the last byte tells whether the file ends in a whole line.
    fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd_) return osError("open", path, errno);
    if (::fstat(fd_.get(), &st) == 0 && st.st_size >= static_cast<off_t>(kMaxHistoryBytes))
      return append(line);
  }
  // A write cut short (a full disk, a process ended meanwhile, here or in
  // another process) leaves part of a line: this record starts a line of
  // its own, in the same single write, rather than being glued to it.
  char last = '\n';
  if (::fstat(fd_.get(), &st) == 0 && st.st_size > 0 &&
      ::pread(fd_.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') {
    return writeAll(fd_.get(), "\n" + line, path);
  }
  return writeAll(fd_.get(), line, path);
}

History readHistory(const std::string& configPath, const std::string& folderID) {
  History h;
  readInto(loadFolderFile(configPath, kOlderHistoryFile, folderID), h);
  readInto(loadFolderFile(configPath, kHistoryFile, folderID), h);
  return h;
}

}  // namespace kavra
