// The body of readFile (files.h), a template so that any string type can
// receive the text.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/errors.h"
#include "base/fd.h"

namespace kavra {

// Every file read whole has a cap: this one unless the caller gives its own.
inline constexpr size_t kReadFileDefaultLimit = size_t{16} << 20;

// A file longer than `limit` bytes is refused with a "read" error for
// EFBIG before its content is held in memory.
template <class Text>
Error readFile(const std::string& path, Text& data, size_t spare = 0,
               size_t limit = kReadFileDefaultLimit) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return osError("open", path, errno);
  struct stat st {};
  size_t expect = 0;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<uint64_t>(st.st_size) > limit) return osError("read", path, EFBIG);
    expect = static_cast<size_t>(st.st_size);
  }
  // One byte over the length, so that the end shows in the first read. A
  // file that tells no length (those of /proc, made anew at every read)
  // starts with a page rather than a byte.
  data.resize((expect > 0 ? expect + 1 : 4096) + spare);
  size_t len = 0;
  for (;;) {
    if (data.size() - len < spare + 1) data.resize(2 * data.size());
    ssize_t n = ::read(fd.get(), data.data() + len, data.size() - len - spare);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osError("read", path, errno);
    if (n == 0) break;
    len += static_cast<size_t>(n);
    if (len > limit) return osError("read", path, EFBIG);
  }
  fd.reset();
  data.resize(len);  // the capacity, and so the spare room, stays
  return {};
}

}  // namespace kavra
