// One file's record as the scanner last saw it, and its MD5 sum.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavra {

// An MD5 sum held as its 16 bytes, or unknown (the file must be hashed).
struct Md5Sum {
  std::array<uint8_t, 16> bytes{};
  bool known = false;

  bool empty() const { return !known; }
  void clear() { *this = Md5Sum(); }
  // The 32 lower-case hex digits, or "" when unknown.
  std::string hex() const;
  void appendHex(std::string& out) const;
  // Exactly 32 lower-case hex digits give a known sum; any other text
  // (empty, short, upper case) gives an unknown one.
  static Md5Sum parse(std::string_view hex);
  static Md5Sum of(const unsigned char (&raw)[16]);

  friend bool operator==(const Md5Sum&, const Md5Sum&) = default;
};

// One file as the scanner last saw it.
struct FileState {
  int64_t Size = 0;
  int64_t ModTime = 0;  // Unix nanoseconds
  Md5Sum MD5;

  friend bool operator==(const FileState&, const FileState&) = default;
};

}  // namespace kavra
