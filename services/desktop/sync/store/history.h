// The delivery history of a folder: every file it uploaded and every pass
// that sent a list or failed, appended one line at a time beside the
// configuration (history-<id>.jsonl, owner-only). It holds no token. When a
// file reaches kMaxHistoryBytes it becomes history-<id>.1.jsonl, replacing
// the generation before, so that a folder's history stays under twice that.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/fd.h"
#include "base/timeutil.h"
#include "sync/store/config_files.h"

namespace kavra {

inline constexpr size_t kMaxHistoryBytes = size_t{4} << 20;

// One uploaded file: when its upload finished and what was sent.
struct Delivery {
  Time finished;
  std::string path;  // relative, "/"-joined
  int64_t size = 0;
  std::string modified;  // as in the manifest
  std::string md5;       // as in the manifest
  std::string server;
  int64_t durationMs = 0;
  int64_t chunks = 0;
};

// One pass over the folder.
struct PassRecord {
  Time at;
  int64_t wanted = 0;
  int64_t uploaded = 0;
  int64_t failed = 0;
  std::string error;  // empty for a pass without error
};

class JsonWriter;
// The members of a record, as the history keeps them and `history --json`
// shows them, written into an object already begun.
void writeMembers(JsonWriter& w, const Delivery& d);
void writeMembers(JsonWriter& w, const PassRecord& p);

struct History {
  std::vector<Delivery> deliveries;  // oldest first
  std::vector<PassRecord> passes;    // oldest first
  Time since;                        // the oldest record kept; zero when there is none
};

// history-<id>.jsonl, and its previous generation history-<id>.1.jsonl;
// each read up to the size at which it is turned over, and a little more
// (a line written by another process at that moment).
inline constexpr FolderFileKind kHistoryFile{"history-", ".jsonl", kMaxHistoryBytes * 2};
inline constexpr FolderFileKind kOlderHistoryFile{"history-", ".1.jsonl", kMaxHistoryBytes * 2};

// Appends to one folder's history; the file is opened at the first record
// and closed with the writer. Each record is one write of one whole line,
// so that a process ending at any moment leaves no torn record behind but
// at most the line being written, which readers skip.
class HistoryWriter {
 public:
  HistoryWriter(std::string configPath, std::string folderID);
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  Error add(const Delivery& d);
  Error add(const PassRecord& p);

 private:
  Error append(const std::string& line);

  std::string configPath_;
  std::string folderID_;
  Fd fd_;
};

// Both generations, oldest first. Lines that are not whole records (the last
// one of a process that ended while writing it, a hand-edited one) are
// skipped; a missing history is empty.
History readHistory(const std::string& configPath, const std::string& folderID);

}  // namespace kavra
