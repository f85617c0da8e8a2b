// Connecting a folder and leaving one.
#include "sync/connect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/files.h"
#include "base/pathutil.h"
#include "base/plain_errors.h"
#include "sync/agent.h"
#include "sync/root_check.h"
#include "sync/store/config_files.h"
#include "sync/store/root_identity.h"

namespace kavra {

Error policyAllowsServer(const Policy& pol, const std::string& server) {
  if (!pol.server || pol.userMay("server")) return {};
  auto allowed = normalizeServer(*pol.server);
  auto asked = normalizeServer(server);
  if (!allowed.err && !asked.err && allowed.value == asked.value) return {};
  return errorf("yönetici ilkesi yalnızca %s sunucusuna bağlanmaya izin veriyor", *pol.server);
}

namespace {

// More than a new folder's record adds to the configuration file.
constexpr size_t kConnectRoom = 16 * 1024;

std::string hostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace

Error mayConnect(const std::string& configPath, const std::string& path) {
  // Our own files are written there: every pass would fail (scanOptionsFor).
  const std::string ownDir = parentDir(configPath);
  FileId ours, id;
  if (idOfPath(ownDir.empty() ? "." : ownDir, ours) && idOfPath(path, id) && ours == id) {
    return errorf(
        "klasör bağlanamaz: %s yapılandırma klasörünün kendisi, dosyalarımız oraya yazılıyor; "
        "kod kullanılmadı. Yapılandırma için --config ile başka bir yer seçin",
        path);
  }
  auto cfg = loadConfig(configPath);
  if (cfg.err || !idOfPath(path, id)) return {};  // told by Connect itself
  for (const Folder& f : cfg.value.folders()) {
    if (f.Path == path) continue;  // connected again
    FileId other;
    if (!idOfPath(f.Path, other)) continue;  // not there now: nothing to compare
    if (other == id) {
      return errorf("bu klasör zaten bağlı: bağlı %s klasörüyle aynı klasör; kod kullanılmadı",
                    f.Path);
    }
    if (dirHolds(f.Path, path)) {
      return errorf(
          "bu klasör bağlı %s klasörünün içinde; dosyaları iki kez gönderilirdi, kod kullanılmadı",
          f.Path);
    }
    if (dirHolds(path, f.Path)) {
      return errorf(
          "bu klasör bağlı %s klasörünü içeriyor; dosyaları iki kez gönderilirdi, kod kullanılmadı",
          f.Path);
    }
  }
  return {};
}

Expected<std::string> FolderLinks::serverFor(const std::string& given) {
  // The policy's server, where it names one, is the one used when none is
  // given, and the only one allowed where users may not change it.
  const Policy pol = agent_.policy();
  const std::string server = given.empty() && pol.server ? *pol.server : given;
  auto normalized = normalizeServer(server);
  if (normalized.err) return {{}, normalized.err};
  if (Error err = policyAllowsServer(pol, normalized.value)) return {{}, err};
  return normalized;
}

Expected<std::string> FolderLinks::connectablePath(const std::string& folderPath) const {
  auto abs = absPath(folderPath);
  if (abs.err) return {{}, abs.err};
  struct stat st {};
  if (::stat(abs.value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return {{}, errorf("klasör bulunamadı: %s", abs.value)};
  }
  if (Error err = mayConnect(agent_.ConfigPath, abs.value)) return {{}, err};
  return abs;
}

Expected<Folder> FolderLinks::connect(const std::string& given, const std::string& code,
                                      const std::string& folderPath) {
  auto normalized = serverFor(given);
  if (normalized.err) return {{}, normalized.err};
  auto abs = connectablePath(folderPath);
  if (abs.err) return {{}, abs.err};
  auto cfg = loadConfig(agent_.ConfigPath);
  if (cfg.err) return {{}, cfg.err};

  Folder folder;
  if (auto existing = cfg.value.find(abs.value)) {
    folder = *existing;
  } else {
    folder.ID = newUUID();
    folder.Path = abs.value;
    folder.Name = baseName(abs.value);
  }

  // Pairing spends the code: first make sure that its result can be kept.
  if (Error err = tryWrite(agent_.ConfigPath, encodeConfig(cfg.value).size() + kConnectRoom)) {
    return {{},
            plainWriteError(err, "ayar dosyası",
                            "Bağlantı kodu kullanılmadı: aynı kodla yeniden deneyin.")};
  }

  Client pairing{normalized.value, "", agent_.http()};
  auto paired = pairing.Pair(code, folder.ID, folder.Name, hostName());
  if (paired.err) return {{}, paired.err};

  folder.Server = normalized.value;
  folder.Token = paired.value.Token;
  folder.Company = paired.value.Company;
  folder.Revoked = false;
  if (Error err = keepPaired(folder)) return {{}, err};
  return {folder, {}};
}

Error FolderLinks::keepPaired(const Folder& folder) {
  Error err = agent_.updateConfig([&](Config& c) {
    c.upsert(folder);
    c.Server = folder.Server;
    return Error();
  });
  if (err) {
    return plainWriteError(err, "ayar dosyası",
                           "Sunucu eşleşti ama bu bilgisayarda kaydedilemedi: yer açıp panelden "
                           "yeni kod alarak yeniden bağlayın.");
  }
  // A folder connected again starts from a clean state. The pairing is
  // already stored and the code spent: a state file that cannot be deleted
  // does not undo the connection.
  (void)removeFolderFile(agent_.ConfigPath, kStateFile, folder.ID);
  (void)removeFolderFile(agent_.ConfigPath, kSkippedFile, folder.ID);
  // The root is recorded as it is now: the folder connected (connecting
  // again accepts what is there). When it cannot be, the next pass records
  // what it finds.
  if (Error err = recordRoot(agent_.ConfigPath, folder)) {
    logf(kRootIdentityUnsaved, folder.Name, err);
    (void)removeFolderFile(agent_.ConfigPath, kRootIdentityFile, folder.ID);
  }
  return {};
}

Error FolderLinks::remove(const std::string& folderID) {
  Error err = agent_.updateConfig([&](Config& c) {
    std::vector<Folder> kept;
    for (const Folder& f : c.folders()) {
      if (f.ID != folderID) kept.push_back(f);
    }
    if (kept.size() == c.folders().size()) return newError("klasör bağlı değil");
    c.Folders = std::move(kept);
    return Error();
  });
  if (err) return err;
  return removeFolderFiles(agent_.ConfigPath, folderID);
}

}  // namespace kavra
