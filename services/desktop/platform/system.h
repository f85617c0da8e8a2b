// Calls whose form differs between systems. Each system has one file that
// implements them all (system_linux.cc, system_darwin.cc); the layers above
// use only this header and compile alike everywhere.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/errors.h"
#include "base/timeutil.h"

namespace kavra {

// The platform's user configuration directory; empty when it cannot be
// determined.
std::string userConfigDir();

// Fills `out` with `n` bytes from the system's strong random source. False
// when the system has none to give.
bool strongRandom(void* out, size_t n);

// The modification time of a stat record, to the nanosecond.
Time modTime(const struct stat& st);

// Offers huge pages for `bytes` at `p`, a page-aligned mapping of our own.
// Only a hint: nothing changes where the system has none.
void adviseLargePages(void* p, size_t bytes);

// The same for whatever part of the malloc block at `p` spans whole pages.
void adviseLargePagesInBlock(void* p);

// Makes a pipe whose ends are both close-on-exec and non-blocking.
bool makeQuietPipe(int fds[2]);

// Keeps the memory of this process, which holds the folders' tokens, to
// itself: no core file is written when it dies of a signal, and other
// processes of the same user can neither attach to it nor read its memory.
// Called first thing in main, before any token is read.
void protectProcess();

// Has every large block (4 MiB and more) mapped on its own, so that the
// memory of a folder's tables goes back to the system when they are freed
// after a pass. (glibc otherwise raises that bound after each large block
// freed, up to 32 MiB, and such blocks then stay resident in the heap.)
// Smaller blocks, among them the buffers of every hashing and upload, stay
// in the heap and are reused: mapped afresh, each would cost system calls
// and page faults per file.
// Called by the terminal's passes before the first; the window form keeps
// the allocator's own bound, under which its drawing's large blocks are
// reused rather than mapped afresh each time.
void keepLargeBlocksMapped();

// Gives the free memory of the heap back to the system, after a large
// share of it was let go (a folder that shrank by most of its files).
void giveBackFreeMemory();

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is
// closed, so that no file the program opens later takes its number and
// receives what is meant for standard error or output. Called first thing
// in main.
void reopenClosedStandardStreams();

// The file system that `path` lies on, a link at `path` itself followed:
// what tells one mounted disk or share from another. Fields the system
// does not tell are left empty (0, "").
struct MountIdentity {
  uint64_t device = 0;     // the device number of the file system (st_dev)
  uint64_t mountId = 0;    // the mount's number (Linux: statx STATX_MNT_ID)
  std::string fsType;      // "ext4", "tmpfs", "nfs4", "apfs", ...
  std::string source;      // what is mounted: "/dev/sda1", "server:/share", "tmpfs"
  std::string mountPoint;  // where it is mounted
  std::string fsid;        // the file system's own identifier (statfs f_fsid), hex; "" when 0

  friend bool operator==(const MountIdentity&, const MountIdentity&) = default;
};

// "stat" operating-system errors for `path` itself; a mount that cannot be
// looked up leaves the mount's fields empty.
Expected<MountIdentity> mountOf(const std::string& path);

}  // namespace kavra
