// The root check before a pass.
#include "sync/root_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/plain_errors.h"
#include "platform/dir.h"
#include "sync/store/root_identity.h"

namespace kavra {

namespace {

// Whether a file system is still mounted at `mountPoint`.
bool mountedAt(const std::string& mountPoint) {
  auto now = mountOf(mountPoint);
  return !now.err && now.value.mountPoint == mountPoint;
}

// The kept mount is no longer there: its mount point (not the system's
// root) is no mount point any more.
bool unmounted(const std::optional<MountIdentity>& kept) {
  return kept && !kept->mountPoint.empty() && kept->mountPoint != "/" &&
         !mountedAt(kept->mountPoint);
}

// "/dev/sdb1 (ext4, /media/disk)".
std::string described(const MountIdentity& m) {
  const std::string head = !m.source.empty()   ? m.source
                           : !m.fsType.empty() ? m.fsType
                                               : "aygıt " + std::to_string(m.device);
  std::string inner = !m.source.empty() ? m.fsType : "";
  if (!m.mountPoint.empty()) inner += (inner.empty() ? "" : ", ") + m.mountPoint;
  return inner.empty() ? head : head + " (" + inner + ")";
}

Error unmountedError(const MountIdentity& kept) {
  MountIdentity what = kept;
  what.mountPoint.clear();
  return errorf(
      "klasörün bulunduğu disk ya da ağ paylaşımı bağlı değil: %s artık %s üzerine bağlı değil, "
      "yerinde boş bir bağlama noktası kaldı; hiçbir şey gönderilmedi. Diski ya da paylaşımı "
      "yeniden bağlayın",
      described(what), kept.mountPoint);
}

}  // namespace

RootVerdict compareRoots(const MountIdentity& kept, const MountIdentity& now) {
  if (kept == now) return RootVerdict::Same;
  auto agree = [](const std::string& a, const std::string& b) {
    return a.empty() || b.empty() || a == b;
  };
  const bool known = !kept.mountPoint.empty() && !now.mountPoint.empty();
  if (!known) return kept.device == now.device ? RootVerdict::Same : RootVerdict::Other;
  const bool sameFs = kept.mountPoint == now.mountPoint && agree(kept.fsType, now.fsType) &&
                      agree(kept.source, now.source) && agree(kept.fsid, now.fsid);
  if (!sameFs) return RootVerdict::Other;
  if (kept.device == now.device && kept.mountId == now.mountId) return RootVerdict::Same;
  return RootVerdict::Remounted;
}

namespace {

Error replaced(const std::string& path) {
  std::string now;
  struct stat lst {};
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(path, ec);
    if (!ec) now = " (artık " + target.string() + " yerine giden bir bağlantı)";
  }
  return errorf(
      "klasörün yerinde bağlanan klasör değil, başka bir klasör var: %s%s; hiçbir şey "
      "gönderilmedi. Klasör doğruysa yeniden bağlayın: yeniden bağlamak orada olanı kabul eder",
      path, now);
}

// For the system service: every directory above the root, from "/" down,
// may be changed by root and the folder's owner only, else another user
// could put another directory in the root's place. `dir` is the root as
// opened, `owner` its owner.
Error unsafeAbove(const std::string& path, const FileId& dir, uid_t owner) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  FileId at;
  if (ec || !idOfPath(real.string(), at) || !(at == dir)) {
    return errorf("klasörün yolu denetlenirken değişti: %s; hiçbir şey gönderilmedi", path);
  }
  std::filesystem::path above = real.root_path();
  for (auto part = real.begin(); part != real.end(); ++part) {
    if (part != real.begin()) above /= *part;
    if (above == real) break;
    struct stat st {};
    if (::lstat(above.c_str(), &st) != 0)
      return plainOsError(osError("stat", above.string(), errno), "klasör");
    std::string why;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
      why = "grubu ya da herkes yazabiliyor";
    } else if (st.st_uid != 0 && st.st_uid != owner) {
      why = "sahibi başka bir kullanıcı (" + std::to_string(st.st_uid) + ")";
    }
    if (!why.empty()) {
      return errorf(
          "klasörün yolundaki %s klasörünü başkaları değiştirebilir: %s; sistem hizmeti böyle "
          "bir yoldaki klasörü göndermez, hiçbir şey gönderilmedi. Klasörü yalnızca sahibinin ve "
          "root'un yazabildiği bir yere taşıyıp yeniden bağlayın",
          above.string(), why);
    }
  }
  return {};
}

// What is at the root now: its file system and the directory itself, opened.
struct Found {
  RootIdentity id;
  uid_t owner = 0;
};

// The root as it is: an error when it cannot be used as a folder at all.
Expected<Found> lookAt(const std::string& path, const std::optional<RootIdentity>& kept) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int code = errno;
    const Error os = osError("stat", path, code);
    if (code == ENOENT || code == ENOTDIR || code == ELOOP) {
      if (kept && unmounted(kept->mount)) return {{}, unmountedError(kept->mount)};
      struct stat lst {};
      if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        return {{},
                errorf("klasöre giden bağlantı boşa çıkıyor: %s artık var olmayan bir yeri "
                       "gösteriyor; hiçbir şey gönderilmedi (ayrıntı: %w)",
                       path, os)};
      }
    }
    return {{}, plainOsError(os, "klasör")};
  }
  if (!S_ISDIR(st.st_mode)) {
    return {{},
            errorf("klasörün yerinde artık klasör değil bir dosya var: %s; hiçbir şey gönderilmedi",
                   path)};
  }
  auto now = mountOf(path);
  if (now.err) return {{}, plainOsError(now.err, "klasör")};
  // The directory itself, as the pass will open it.
  Opened top = openRoot(path);
  if (!top.fd) return {{}, plainOsError(osError("open", path, top.code), "klasör")};
  struct stat dir {};
  if (::fstat(top.fd.get(), &dir) != 0) {
    return {{}, plainOsError(osError("fstat", path, errno), "klasör")};
  }
  Found f;
  f.id.mount = storedForm(std::move(now.value));
  f.id.dirDevice = static_cast<uint64_t>(dir.st_dev);
  f.id.dirInode = static_cast<uint64_t>(dir.st_ino);
  f.owner = dir.st_uid;
  return {std::move(f), {}};
}

// Why the root fails, or the root found.
Expected<CheckedRoot> rootFault(const std::string& configPath, const Folder& folder,
                                const RootRules& rules,
                                const std::function<void(const std::string&)>& log) {
  const std::string& path = folder.Path;
  auto kept = loadRootIdentity(configPath, folder.ID);
  if (kept.err) {
    if (log) log("klasörün kayıtlı kimliği okunamadı, yeniden kaydedilecek: " + kept.err.text());
    kept.value.reset();
  }
  auto found = lookAt(path, kept.value);
  if (found.err) return {{}, found.err};
  const RootIdentity& now = found.value.id;
  // The file system is recorded by the first pass, in the view of the
  // process that runs passes (the system service sees the folder through
  // mounts of its own); connect records the directory alone.
  const bool mountKnown = kept.value && !(kept.value->mount == MountIdentity{});
  RootVerdict verdict =
      mountKnown ? compareRoots(kept.value->mount, now.mount) : RootVerdict::Remounted;
  if (verdict == RootVerdict::Other) {
    if (unmounted(kept.value->mount)) return {{}, unmountedError(kept.value->mount)};
    return {{},
            errorf("klasörün yerinde başka bir disk ya da dosya sistemi var: önce %s, şimdi %s; "
                   "hiçbir şey gönderilmedi. Klasör doğruysa yeniden bağlayın",
                   described(kept.value->mount), described(now.mount))};
  }
  // The directory connected, where a link at the root led then. A file
  // system mounted again keeps its inodes, not always its device number.
  const bool dirKnown = kept.value && kept.value->dirKnown();
  if (dirKnown && !sameDirectory(*kept.value, now, verdict)) return {{}, replaced(path)};
  const FileId dir{static_cast<dev_t>(now.dirDevice), static_cast<ino_t>(now.dirInode)};
  if (rules.service) {
    if (Error err = unsafeAbove(path, dir, found.value.owner)) return {{}, err};
  }
  // Recorded: a file system mounted again, and the first pass of a folder
  // whose directory was not recorded yet (connected by an older version):
  // what is there now is taken as the folder connected.
  if (verdict == RootVerdict::Remounted || !dirKnown) {
    if (Error err = writeRootIdentity(configPath, folder.ID, now)) {
      if (log) log("klasörün kimliği kaydedilemedi: " + err.text());
    }
  }
  return {{dir, found.value.owner}, {}};
}

}  // namespace

bool sameDirectory(const RootIdentity& kept, const RootIdentity& now, RootVerdict verdict) {
  if (!kept.dirKnown()) return true;
  if (kept.dirInode != now.dirInode) return false;
  return verdict == RootVerdict::Remounted || kept.dirDevice == now.dirDevice;
}

Expected<CheckedRoot> checkRoot(const std::string& configPath, const Folder& folder,
                                const std::function<void(const std::string&)>& log,
                                const RootRules& rules) {
  // The same words as any root that cannot be read, the reason after them.
  auto checked = rootFault(configPath, folder, rules, log);
  if (checked.err) return {{}, errorf("klasör okunamadı: %w", checked.err)};
  return checked;
}

Error recordRoot(const std::string& configPath, const Folder& folder) {
  auto found = lookAt(folder.Path, std::nullopt);
  if (found.err) return found.err;
  // The directory only: its file system is recorded by the first pass, as
  // the process that runs passes sees it.
  RootIdentity id;
  id.dirDevice = found.value.id.dirDevice;
  id.dirInode = found.value.id.dirInode;
  return writeRootIdentity(configPath, folder.ID, id);
}

Error rootReplacedError(const std::string& path) {
  return errorf("klasör okunamadı: %w", replaced(path));
}

bool rootReplaced(const Error& err) {
  const OsError* os = errorAs<OsError>(err);
  return os && os->code == kRootReplaced;
}

}  // namespace kavra
