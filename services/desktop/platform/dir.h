// Directories opened and listed without following links below a folder's
// root: an owned descriptor, opening beneath an open directory one element
// at a time, and a listing sorted by the names' bytes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fd.h"

namespace kavra {

// A descriptor opened, or the system's error code why not.
struct Opened {
  Fd fd;
  int code = 0;
};

// Opens the folder's root as a directory. A link at the root itself (and on
// the way to it) is followed; nothing below it ever is.
Opened openRoot(const std::string& root);

struct FileId;
// The same, and only when the directory opened is `pinned` (the root as the
// check before the pass found it): another one, the root replaced since,
// fails with kRootReplaced. No `pinned`: as above.
Opened openRoot(const std::string& root, const FileId* pinned);
// The code of a root that is no longer the directory pinned.
inline constexpr int kRootReplaced = ESTALE;

// Opens `name`, one element, in the open directory `dir` without following
// a link: as a directory when `directory`, else a file for reading that
// never blocks (a named pipe put in a file's place cannot stall the caller).
Opened openChild(int dir, const char* name, bool directory);

// Opens `rel` ("a/b/c", elements joined by "/") below the open directory
// `dir`, element by element, following no link anywhere. Every element but
// the last is opened as a directory; the last as openChild does. An empty,
// "." or ".." element fails with EINVAL; an empty `rel` opens `dir` again
// when `directory`.
Opened openBeneath(int dir, std::string_view rel, bool directory);
// Whether openBeneath may open a whole path in one system call where the
// system offers one (on by default); off, it always walks element by element.
void openWholePaths(bool allowed);

// The device and inode of an open descriptor; false when fstat fails (errno set).
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};
bool idOf(int fd, FileId& out);
// The same for a path, following links; false when stat fails (errno set).
bool idOfPath(const std::string& path, FileId& out);

// The user on whose behalf a folder is read by a process that may read more
// than they may (the system service): a file is read only when that user
// could read it too, by its mode bits (owner, group, others; access lists
// are not looked at). A file of that user is always theirs to read.
struct Reader {
  uid_t uid = 0;
  std::vector<gid_t> groups;  // the user's groups, their primary group among them
};
// The user `uid` with the groups the user database gives them; none when
// the user is not found there.
Reader readerOf(uid_t uid);
// Whether `reader` may have the file of status `st` read; no reader: always.
bool mayRead(const Reader* reader, const struct stat& st);

// What a pass holds its opens below the root to: the root's directory
// (openRoot's `pinned`) and the user whose files are read (mayRead). Either
// may be absent.
struct RootHold {
  const FileId* pinned = nullptr;
  const Reader* reader = nullptr;
};

// Whether the directory `outer` is `inner` or holds it at any depth, as the
// file system sees it (links followed, spelling ignored): `inner` and its
// parents ("..") up to the file system's root are compared with `outer`.
// False when either cannot be looked up.
bool dirHolds(const std::string& outer, const std::string& inner);

// One name of a listing: its place in the listing's buffer (NUL-terminated),
// its length and its type as the listing tells it (DT_UNKNOWN when it does
// not, DT_DIR, DT_REG, ...).
struct DirName {
  uint32_t at;
  uint16_t len;
  unsigned char type;
};

// Why a listing failed: the operation and the system's error code.
struct ListError {
  const char* op = nullptr;  // "fdopendir" or "readdirent"; null when listed
  int code = 0;
  explicit operator bool() const { return op != nullptr; }
};

// Appends the names of the open directory `dir` ("." and ".." left out) to
// `names` and `out`, the appended ones sorted by their bytes. `dir` stays
// open; it is read from the start, or from where it stands when it is part
// way through a listing (never the case with our callers). On failure
// whatever was appended is taken back.
ListError listDir(int dir, std::string& names, std::vector<DirName>& out);

}  // namespace kavra
