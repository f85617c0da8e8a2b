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

std::string encodeRootIdentity(const MountIdentity& id) {
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  JsonWriter w(true);
  w.beginObject();
  // Numbers past what the file holds are left out (read back as unknown).
  w.key("device").integer(id.device <= kMax ? static_cast<int64_t>(id.device) : 0);
  w.key("mount_id").integer(id.mountId <= kMax ? static_cast<int64_t>(id.mountId) : 0);
  w.key("fs_type").string(id.fsType);
  w.key("source").string(id.source);
  w.key("mount_point").string(id.mountPoint);
  w.key("fsid").string(id.fsid);
  w.endObject();
  return w.take();
}

Expected<MountIdentity> decodeRootIdentity(std::string_view text) {
  simdjson::dom::parser parser;
  auto doc = parseJson(parser, text);
  if (doc.err) return {{}, doc.err};
  simdjson::dom::object obj;
  if (doc.value.get_object().get(obj)) {
    return {{}, jsonTypeError("root", "object", doc.value)};
  }
  MountIdentity id;
  for (auto field : obj) {
    Error err;
    if (field.key == "device" || field.key == "mount_id") {
      int64_t v = 0;
      err = readInt(field.value, field.key, v);
      if (!err && v < 0) err = errorf("%s eksi olamaz", std::string(field.key));
      (field.key == "device" ? id.device : id.mountId) = static_cast<uint64_t>(v);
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
  return {std::move(id), {}};
}

Expected<std::optional<MountIdentity>> loadRootIdentity(const std::string& configPath,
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
                        const MountIdentity& id) {
  return writeOwnFile(folderFilePath(configPath, kRootIdentityFile, folderID),
                      encodeRootIdentity(id));
}

MountIdentity storedForm(MountIdentity id) {
  for (std::string* s : {&id.fsType, &id.source, &id.mountPoint, &id.fsid}) {
    if (!validUTF8(*s)) *s = toValidUTF8(*s);
  }
  return id;
}

}  // namespace kavra
