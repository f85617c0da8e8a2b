// Small helpers shared by the fuzz targets.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace kavra::fuzz {

// Stops the run with a message libFuzzer records as a crash.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

inline void check(bool ok, const std::string& what) {
  if (!ok) fail(what);
}

// A folder of its own for the whole run, made once.
inline const std::string& scratchDir() {
  static const std::string dir = [] {
    // In memory where there is such a folder: the targets write a file per input.
    std::string tmpl =
        ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/kavra-fuzz-XXXXXX" : "/tmp/kavra-fuzz-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp");
    return tmpl;
  }();
  return dir;
}

// A plain write, without the flushing of the program's own atomic write.
inline void putFile(const std::string& path, std::string_view data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!f) fail("write " + path);
}

}  // namespace kavra::fuzz
