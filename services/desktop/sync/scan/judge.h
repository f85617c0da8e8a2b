// The rules of a scan for one name, in the order the walk applies them:
// the name rules, the type, the depth, our own folder, the settle time and
// whether the previous record can be reused. Both scanners (the full walk
// and the repeated scanner) only gather what the file system says of a name
// and act on what the judge answers, so a rule lives here alone.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/timeutil.h"
#include "platform/dir.h"
#include "sync/store/account.h"
#include "sync/store/file_table.h"

namespace kavra {

// What a scan needs besides the folder, the records and the time.
struct ScanOptions {
  // The folder of our own files (the configuration, the state files, the
  // accounts, the locks, the temporaries of their writes): left out of the
  // scan wherever it lies in the folder, known by its device and inode so
  // that links and the spelling of its path play no part. Absent: `ownKnown`
  // false.
  bool ownKnown = false;
  FileId own;
  // The root as the check before the pass found it: the scan opens the root
  // only as that directory (platform/dir.h openRoot), and fails with
  // kRootReplaced when it is another. Absent: `rootKnown` false.
  bool rootKnown = false;
  FileId root;
  // Whose files may be read (the system service reads for the folder's
  // owner): a file they could not read is left out as unreadable, judged by
  // its status when listed and again once opened. None: every file.
  std::shared_ptr<const Reader> reader;

  const FileId* pinnedRoot() const { return rootKnown ? &root : nullptr; }
};

// The options for scanning the folder at `root` while our own files lie
// beside `configPath`: their folder is left out wherever it lies inside.
// An error when our files would be written into the folder itself: the
// configuration's folder is the root, or, with no configuration folder
// known (the files fall back to the working directory), the root is the
// working directory or holds it.
Expected<ScanOptions> scanOptionsFor(const std::string& root, const std::string& configPath);

// The answer for one name.
struct Verdict {
  enum class Act : uint8_t {
    Leave,   // left out, counted in the account under `reason`
    Ours,    // our own folder: left out and never counted
    Status,  // read its status (not following links), then ask byStatus
    Walk,    // a directory: open it (not following links), ask ours(), walk into it
    File,    // a regular file: read its status if not yet read, then ask byFile
  };
  Act act = Act::Leave;
  SkipReason reason = SkipReason::Ignored;
  bool folder = false;  // a left-out directory, counted as "name/"

  friend bool operator==(const Verdict&, const Verdict&) = default;
};

// What to do with a regular file's content.
enum class FileAct : uint8_t {
  TooNew,      // changed too recently: left out (TooNew), not recorded
  TooNewKept,  // dated in the future: left out (TooNew) but hashed and recorded,
               // so that the next pass can tell it has stayed the same
  Reuse,       // the previous record's MD5 stands
  Hash,        // its MD5 must be computed
};

class Judge {
 public:
  Judge(const Time& now, const ScanOptions& options) : now_(now), opts_(options) {}

  // By what the listing tells: `type` is the listing's DT_ value (DT_UNKNOWN
  // when it does not tell), `depth` the number of elements of the name's
  // relative path.
  Verdict byName(std::string_view name, unsigned char type, int depth) const;
  // For a name whose listing gave no type: by its status.
  Verdict byStatus(const struct stat& st, int depth) const;
  // A file's status, read after the listing called it a regular file: leave
  // (NotRegular) when it is no longer one, else file.
  Verdict fileStatus(const struct stat& st) const;
  // A file opened for reading, by its status: whether it may be read.
  bool mayOpen(const struct stat& st) const { return mayRead(opts_.reader.get(), st); }
  bool checksOpened() const { return opts_.reader != nullptr; }
  // A directory that was opened: whether it is our own folder.
  bool ours(const FileId& dir) const { return opts_.ownKnown && dir == opts_.own; }
  // Whether ours() can ever be true: the directories' identity is needed.
  bool watchesOwn() const { return opts_.ownKnown; }
  // A regular file of `size` bytes changed at `mod`, with its previous
  // record when there is one.
  FileAct byFile(const Time& mod, int64_t size, const FileState* previous) const;

  const Time& now() const { return now_; }

 private:
  Verdict byType(unsigned char type, int depth) const;

  Time now_;
  ScanOptions opts_;
};

// The previous records, looked up in the walk's order: the walk meets paths
// almost in the table's byte order, so the record after the one found last
// is nearly always the one wanted.
class RecordCursor {
 public:
  explicit RecordCursor(const FileTable& previous) : previous_(previous) {}

  // The record of `prefix` + `name`, or null.
  const FileState* find(std::string_view prefix, std::string_view name);

 private:
  const FileTable& previous_;
  size_t next_ = 0;
  std::string path_;
};

}  // namespace kavra
