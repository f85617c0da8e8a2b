// The root identity file of a connected folder.
#include "sync/store/root_identity.h"

#include <cstdint>
#include <limits>

#include "base/files.h"
#include "base/jsonio.h"
#include "base/jsonread.h"
#include "base/pathutil.h"
#include "base/utf8.h"
#include "sync/store/config_files.h"

namespace kavra {

// Converts a root's identity to JSON and back, and keeps that text in one file per folder beside
// the configuration. Writing encodes and then stores; loading reads within the size cap, then
// decodes, and reports a missing file as no identity instead of an error. storedForm gives an
// identity's texts the shape they have after such a round trip, so that it can be compared with a
// loaded one.
std::string encodeRootIdentity(const RootIdentity& root) {
  // 2^63 - 1 is the largest number written as it is; 2^63 goes out as 0.
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  // Numbers past what the file holds are left out (read back as unknown).
  auto number = [](uint64_t v) { return v <= kMax ? static_cast<int64_t>(v) : 0; };
  const MountIdentity& id = root.mount;
  JsonWriter w(true);
  w.beginObject();
  w.key("device").integer(number(id.device));
  w.key("mount_id").integer(number(id.mountId));
  w.key("fs_type").string(id.fsType);
  w.key("source").string(id.source);
  w.key("mount_point").string(id.mountPoint);
  w.key("fsid").string(id.fsid);
  // Without an inode both keys stay out, and decoding then leaves both numbers at 0.
  if (root.dirKnown()) {
    w.key("root_device").integer(number(root.dirDevice));
    w.key("root_inode").integer(number(root.dirInode));
  }
  w.endObject();
  return w.take();
}

Expected<RootIdentity> decodeRootIdentity(std::string_view text) {
  simdjson::dom::parser parser;
  auto doc = parseJson(parser, text);
  if (doc.err) return {{}, doc.err};
  simdjson::dom::object obj;
  if (doc.value.get_object().get(obj)) {
    return {{}, jsonTypeError("root", "object", doc.value)};
  }
  RootIdentity root;
  MountIdentity& id = root.mount;
  for (auto field : obj) {
    Error err;
    // Picks where a numeric key's value goes; null means the key holds text or is unknown, and an
    // unknown key is passed over with err unset.
    uint64_t* number = field.key == "device"        ? &id.device
                       : field.key == "mount_id"    ? &id.mountId
                       : field.key == "root_device" ? &root.dirDevice
                       : field.key == "root_inode"  ? &root.dirInode
                                                    : nullptr;
    if (number) {
      int64_t v = 0;
      err = readInt(field.value, field.key, v);
      // Checked because the cast below would turn -1 into 2^64 - 1; the error return after the
      // branches then drops the half-filled root.
      if (!err && v < 0) err = errorf("%s eksi olamaz", std::string(field.key));
      *number = static_cast<uint64_t>(v);
    } else if (field.key == "fs_type") {
      err = readString(field.value, field.key, id.fsType);
    } else if (field.key == "source") {
      err = readString(field.value, field.key, id.source);
    } else if (field.key == "mount_point") {
      err = readString(field.value, field.key, id.mountPoint);
    } else if (field.key == "fsid") {
      err = readString(field.value, field.key, id.fsid);
    }
    if (err) return {{}, err};
  }
  return {std::move(root), {}};
}

Expected<std::optional<RootIdentity>> loadRootIdentity(const std::string& configPath,
                                                       const std::string& folderID) {
  auto text =
      readWholeFile(folderFilePath(configPath, kRootIdentityFile, folderID), kRootIdentityFile.cap);
  if (text.err) {
    if (isNotExist(text.err)) return {std::nullopt, {}};
    return {std::nullopt, text.err};
  }
  auto id = decodeRootIdentity(text.value);
  if (id.err) return {std::nullopt, id.err};
  return {std::move(id.value), {}};
}

Error writeRootIdentity(const std::string& configPath, const std::string& folderID,
                        const RootIdentity& id) {
  return writeOwnFile(folderFilePath(configPath, kRootIdentityFile, folderID),
                      encodeRootIdentity(id));
}

// Works on its own copy, so the caller's identity is untouched. Texts already in valid UTF-8 pass
// through unchanged, and the numbers are not looked at.
MountIdentity storedForm(MountIdentity id) {
  for (std::string* s : {&id.fsType, &id.source, &id.mountPoint, &id.fsid}) {
    if (!validUTF8(*s)) *s = toValidUTF8(*s);
  }
  return id;
}

}  // namespace kavra
