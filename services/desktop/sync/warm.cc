// Per-folder memory of a long-running process.
#include "sync/warm.h"

#include <sys/stat.h>

#include <set>

#include "base/files.h"
#include "base/utf8.h"
#include "platform/system.h"
#include "sync/store/config_files.h"
#include "sync/store/state_writer.h"

namespace kavra {

std::optional<FileStamp> stampOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = static_cast<int64_t>(st.st_size);
  s.mtimeNs = modTime(st).unixNanos();
  return s;
}

std::optional<FolderState> WarmFolder::take(const std::string& path) {
  std::optional<FolderState> out = std::move(kept_);
  kept_.reset();
  if (!out) return std::nullopt;
  auto now = stampOf(path);
  if (!now || !(*now == stamp_)) return std::nullopt;
  return out;
}

std::optional<FileStamp> WarmFolder::keptStamp() const {
  if (!kept_) return std::nullopt;
  return stamp_;
}

Error WarmFolder::write(const std::string& path, FolderState state, bool namesValid,
                        bool sameFiles) {
  kept_.reset();
  int64_t bytes = 0;
  Error err;
  if (sameFiles && !filesText_.empty()) {
    // The table's text as it was written last, then the rest anew.
    const std::string rest = encodeStateRest(state);
    err = writeOwnFile(path, [&](const PieceSink& put) {
      bytes = static_cast<int64_t>(filesText_.size() + rest.size());
      if (Error e = put(filesText_)) return e;
      return put(rest);
    });
  } else {
    // The text is kept only up to a size (see the constructor).
    filesText_.clear();
    filesText_.shrink_to_fit();
    std::string text;
    bool keepText = true;
    err = writeOwnFile(path, [&](const PieceSink& put) {
      text.clear();
      keepText = true;
      bytes = 0;
      const PieceSink table = [&](std::string_view piece) {
        bytes += static_cast<int64_t>(piece.size());
        if (keepText && text.size() + piece.size() > maxKeptText_) {
          keepText = false;
          std::string().swap(text);
        }
        if (keepText) text.append(piece);
        return put(piece);
      };
      const PieceSink rest = [&](std::string_view piece) {
        bytes += static_cast<int64_t>(piece.size());
        return put(piece);
      };
      return encodeState(state, table, rest);
    });
    if (!err && keepText) filesText_ = std::move(text);
  }
  if (err) {
    filesText_.clear();
    return err;
  }
  // A folder that lost most of its files since the last write leaves the
  // memory of their records free in the heap, in blocks too small to have
  // been mapped on their own: it goes back to the system.
  const size_t records = state.Files.size();
  if (records < lastRecords_ / 2 && lastRecords_ - records >= kTrimAfterLosing)
    giveBackFreeMemory();
  lastRecords_ = records;
  // Texts that are not valid UTF-8 are written as U+FFFD and would read
  // back otherwise: such a state is read from the file next time.
  if (!namesValid || !validUTF8(state.Digest) || !validUTF8(state.Note)) return {};
  auto stamp = stampOf(path);
  // A size other than what was written means someone else wrote meanwhile.
  if (!stamp || stamp->size != bytes) return {};
  stamp_ = *stamp;
  kept_ = std::move(state);
  return {};
}

WarmFolder& WarmFolders::of(const Folder& folder) {
  auto& slot = byID_[folder.ID];
  if (!slot) {
    FolderScanner::Options opts;
    if (log_) {
      opts.log = [log = log_, name = folder.Name](const std::string& m) { log(name, m); };
    }
    slot = std::make_unique<WarmFolder>(std::move(opts));
  }
  return *slot;
}

void WarmFolders::keepOnly(const std::vector<Folder>& folders) {
  std::set<std::string> live;
  for (const Folder& f : folders) {
    if (!f.Revoked) live.insert(f.ID);
  }
  for (auto it = byID_.begin(); it != byID_.end();) {
    it = live.count(it->first) ? std::next(it) : byID_.erase(it);
  }
}

}  // namespace kavra
