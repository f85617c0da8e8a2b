// What a connected folder's root led to at its last good pass: the file
// system it lay on (platform/system.h MountIdentity) and the root directory
// itself, kept owner-only beside the configuration as root-<id>.json. A pass
// compares the root with it before it scans (sync/root_check.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "platform/dir.h"
#include "platform/system.h"
#include "sync/store/config_files.h"

namespace kavra {

// root-<id>.json beside the configuration.
inline constexpr FolderFileKind kRootIdentityFile{"root-", ".json", kMaxSmallFileBytes};

struct RootIdentity {
  MountIdentity mount;
  // The root directory (where a link at the root leads): its device and
  // inode. Both 0 in a file written before they were kept: the next pass
  // records the directory it finds.
  uint64_t dirDevice = 0;
  uint64_t dirInode = 0;

  bool dirKnown() const { return dirInode != 0; }
  friend bool operator==(const RootIdentity&, const RootIdentity&) = default;
};

// The file's text, indented JSON: {"device": 2049, "mount_id": 29,
// "fs_type": "ext4", "source": "/dev/sda1", "mount_point": "/", "fsid": "…",
// "root_device": 2049, "root_inode": 1234}.
std::string encodeRootIdentity(const RootIdentity& id);
// A text that is not such an object, or one with a field of the wrong type
// or out of range, is an error; the root's fields may be missing.
Expected<RootIdentity> decodeRootIdentity(std::string_view text);

// The identity kept for the folder: none when there is no file, none and the
// error when it cannot be read or understood (over kMaxSmallFileBytes
// included).
Expected<std::optional<RootIdentity>> loadRootIdentity(const std::string& configPath,
                                                       const std::string& folderID);
// Replaces the file whole, owner-only (config_files.h writeOwnFile).
Error writeRootIdentity(const std::string& configPath, const std::string& folderID,
                        const RootIdentity& id);

// `id` as it reads back from the file: the texts in valid UTF-8 (each
// invalid byte as U+FFFD, as the JSON writer writes it).
MountIdentity storedForm(MountIdentity id);

}  // namespace kavra
