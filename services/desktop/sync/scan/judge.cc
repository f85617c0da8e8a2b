// The scan's rules for one name.
#include "sync/scan/judge.h"

#include <dirent.h>

#include "base/files.h"
#include "sync/scan/scan.h"

namespace kavra {

// The two refusals differ. A named configuration folder inside the root is fine, since its
// identity lets the walk leave it out. A working directory anywhere inside the root is refused.
Expected<ScanOptions> scanOptionsFor(const std::string& root, const std::string& configPath) {
  std::string dir = parentDir(configPath);
  const bool workingDir = dir.empty() || dir == ".";
  if (workingDir) dir = ".";
  if (workingDir && dirHolds(root, dir)) {
    return {{},
            newError("yapılandırma klasörü bilinmediği için dosyalarımız çalışma klasörüne "
                     "yazılıyor ve çalışma klasörü bu klasörün içinde; klasör eşitlenmedi: "
                     "yapılandırma için --config ile başka bir yer seçin")};
  }
  ScanOptions opts;
  // Must come after `dir` has been settled. If the folder cannot be identified, ownKnown stays
  // false, the root is not compared and ours() answers false for every directory.
  opts.ownKnown = idOfPath(dir, opts.own);
  FileId top;
  if (opts.ownKnown && idOfPath(root, top) && top == opts.own) {
    return {
        {},
        newError("yapılandırma klasörü bu klasörün kendisi; dosyalarımız buraya yazıldığı "
                 "için klasör eşitlenmedi: yapılandırma için --config ile başka bir yer seçin")};
  }
  return {opts, {}};
}

Verdict Judge::byName(std::string_view name, unsigned char type, int depth) const {
  // Asked before the type, so an ignored name costs no status call even when the listing gave
  // DT_UNKNOWN.
  if (ignored(name)) return {Verdict::Act::Leave, SkipReason::Ignored, type == DT_DIR};
  if (type == DT_UNKNOWN) return {Verdict::Act::Status};
  return byType(type, depth);
}

Verdict Judge::byStatus(const struct stat& st, int depth) const {
  unsigned char type = DT_UNKNOWN;
  if (S_ISDIR(st.st_mode)) type = DT_DIR;
  if (S_ISREG(st.st_mode)) type = DT_REG;
  if (type == DT_UNKNOWN) return {Verdict::Act::Leave, SkipReason::NotRegular};
  // Only regular files are asked about; a directory goes on to the depth rule whoever may read it.
  if (type == DT_REG && !mayOpen(st)) return {Verdict::Act::Leave, SkipReason::Unreadable};
  return byType(type, depth);
}

Verdict Judge::byType(unsigned char type, int depth) const {
  if (type == DT_DIR) {
    // With kMaxDirDepth at 5, a directory at depth 5 is still walked and its files at depth 6 are
    // taken, but a directory at depth 6 is left.
    if (depth > kMaxDirDepth) return {Verdict::Act::Leave, SkipReason::TooDeep, true};
    return {Verdict::Act::Walk};
  }
  if (type != DT_REG) return {Verdict::Act::Leave, SkipReason::NotRegular};
  return {Verdict::Act::File};
}

Verdict Judge::fileStatus(const struct stat& st) const {
  if (!S_ISREG(st.st_mode)) return {Verdict::Act::Leave, SkipReason::NotRegular};
  if (!mayOpen(st)) return {Verdict::Act::Leave, SkipReason::Unreadable};
  return {Verdict::Act::File};
}

FileAct Judge::byFile(const Time& mod, int64_t size, const FileState* previous) const {
  const bool same = previous && previous->Size == size && previous->ModTime == mod.unixNanos();
  // Files written in the last moments may still be changing. One dated in
  // the future (a clock set wrong where it was written) would never settle:
  // it counts as settled once it has stayed the same over two passes.
  if (timeSub(now_, mod) < kSettle) {
    if (timeSub(mod, now_).count() <= 0) return FileAct::TooNew;
    if (!same) return FileAct::TooNewKept;
  }
  return same && !previous->MD5.empty() ? FileAct::Reuse : FileAct::Hash;
}

const FileState* RecordCursor::find(std::string_view prefix, std::string_view name) {
  size_t i = FileTable::npos;
  if (next_ < previous_.size() && previous_.pathIs(next_, prefix, name)) {
    i = next_;
  } else {
    path_.assign(prefix).append(name);
    i = previous_.indexOf(path_);
  }
  if (i == FileTable::npos) return nullptr;
  // A miss returns before this and keeps the place: with records a and c, a new file b misses, and
  // c is still matched without a search.
  next_ = i + 1;
  return &previous_.state(i);
}

}  // namespace kavra
