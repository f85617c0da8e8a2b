// The root check before a pass.
#include "sync/root_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "base/plain_errors.h"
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

// Why the root fails, or none.
Error rootFault(const std::string& configPath, const Folder& folder,
                const std::function<void(const std::string&)>& log) {
  const std::string& path = folder.Path;
  auto kept = loadRootIdentity(configPath, folder.ID);
  if (kept.err) {
    if (log) log("klasörün kayıtlı kimliği okunamadı, yeniden kaydedilecek: " + kept.err.text());
    kept.value.reset();
  }

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int code = errno;
    const Error os = osError("stat", path, code);
    if (code == ENOENT || code == ENOTDIR || code == ELOOP) {
      if (unmounted(kept.value)) return unmountedError(*kept.value);
      struct stat lst {};
      if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        return errorf(
            "klasöre giden bağlantı boşa çıkıyor: %s artık var olmayan bir yeri gösteriyor; "
            "hiçbir şey gönderilmedi (ayrıntı: %w)",
            path, os);
      }
    }
    return plainOsError(os, "klasör");
  }
  if (!S_ISDIR(st.st_mode)) {
    return errorf("klasörün yerinde artık klasör değil bir dosya var: %s; hiçbir şey gönderilmedi",
                  path);
  }
  auto now = mountOf(path);
  if (now.err) return plainOsError(now.err, "klasör");
  const MountIdentity found = storedForm(std::move(now.value));
  RootVerdict verdict = kept.value ? compareRoots(*kept.value, found) : RootVerdict::Remounted;
  if (verdict == RootVerdict::Other) {
    if (unmounted(kept.value)) return unmountedError(*kept.value);
    return errorf(
        "klasörün yerinde başka bir disk ya da dosya sistemi var: önce %s, şimdi %s; hiçbir şey "
        "gönderilmedi. Klasör doğruysa yeniden bağlayın",
        described(*kept.value), described(found));
  }
  if (verdict == RootVerdict::Remounted) {
    if (Error err = writeRootIdentity(configPath, folder.ID, found)) {
      if (log) log("klasörün kimliği kaydedilemedi: " + err.text());
    }
  }
  return {};
}

}  // namespace

Error checkRoot(const std::string& configPath, const Folder& folder,
                const std::function<void(const std::string&)>& log) {
  // The same words as any root that cannot be read, the reason after them.
  if (Error err = rootFault(configPath, folder, log)) return errorf("klasör okunamadı: %w", err);
  return {};
}

}  // namespace kavra
