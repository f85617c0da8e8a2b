// What a connected folder's root led to at its last good pass: the file
// system it lay on (platform/system.h MountIdentity), kept owner-only beside
// the configuration as root-<id>.json. A pass compares the root with it
// before it scans (sync/root_check.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "platform/system.h"
#include "sync/store/config_files.h"

namespace kavra {

// root-<id>.json beside the configuration.
inline constexpr FolderFileKind kRootIdentityFile{"root-", ".json", kMaxSmallFileBytes};

// The file's text, indented JSON: {"device": 2049, "mount_id": 29,
// "fs_type": "ext4", "source": "/dev/sda1", "mount_point": "/", "fsid": "…"}.
std::string encodeRootIdentity(const MountIdentity& id);
// A text that is not such an object, or one with a field of the wrong type
// or out of range, is an error.
Expected<MountIdentity> decodeRootIdentity(std::string_view text);

// The identity kept for the folder: none when there is no file, none and the
// error when it cannot be read or understood (over kMaxSmallFileBytes
// included).
Expected<std::optional<MountIdentity>> loadRootIdentity(const std::string& configPath,
                                                        const std::string& folderID);
// Replaces the file whole, owner-only (config_files.h writeOwnFile).
Error writeRootIdentity(const std::string& configPath, const std::string& folderID,
                        const MountIdentity& id);

// `id` as it reads back from the file: the texts in valid UTF-8 (each
// invalid byte as U+FFFD, as the JSON writer writes it).
MountIdentity storedForm(MountIdentity id);

}  // namespace kavra
