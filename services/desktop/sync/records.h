// The records of the configuration file and of the per-folder state files.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/timeutil.h"

namespace kavra {

// The default server address, fixed when the program is built.
extern const char* const defaultServer;

// One connected folder.
struct Folder {
  std::string ID;
  std::string Path;
  std::string Name;
  std::string Server;
  std::string Token;
  std::string Company;
  bool Revoked = false;  // written only when true

  friend bool operator==(const Folder&, const Folder&) = default;
};

// The whole configuration file.
struct Config {
  std::string Server;                          // written only when not empty
  std::optional<bool> Autostart;               // written only when chosen
  std::optional<std::vector<Folder>> Folders;  // absent is written null

  // A copy of the first folder whose Path equals `path` byte for byte.
  std::optional<Folder> find(const std::string& path) const;
  // A copy of the first folder whose ID equals `id` byte for byte.
  std::optional<Folder> findByID(const std::string& id) const;
  // Replaces the first folder with the same Path in place, or appends.
  void upsert(const Folder& folder);
  // Written atomically in the file layout (config.cc); only
  // Agent::updateConfig calls this.
  Error save(const std::string& path) const;

  const std::vector<Folder>& folders() const;
};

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

// Path relative to the folder -> record, in byte order of the path.
using FileTable = std::map<std::string, FileState>;

// The whole state file of one folder.
struct FolderState {
  FileTable Files;
  std::string Digest;
  Time SentAt;
  bool Retry = false;
  std::string Note;
  Time LastRun;
};

}  // namespace kavra
