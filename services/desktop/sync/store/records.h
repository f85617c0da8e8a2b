// The records of the configuration file and of the per-folder state files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/timeutil.h"
#include "sync/store/file_table.h"

namespace kavra {

// The default server address, fixed when the program is built.
extern const char* const defaultServer;
// The program's version, fixed when it is built.
extern const char* const programVersion;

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

// The whole state file of one folder.
struct FolderState {
  FileTable Files;
  std::string Digest;
  Time SentAt;
  bool Retry = false;
  std::string Note;
  Time LastRun;
};

// A state file's fields that the terminal, the tray and the window show,
// and how many records its table holds.
struct StateSummary {
  Time LastRun;
  int64_t Files = 0;
  std::string Note;
  bool Retry = false;

  friend bool operator==(const StateSummary&, const StateSummary&) = default;
};
StateSummary summaryOf(const FolderState& s);

}  // namespace kavra
