// The sync engine: pairing, one pass over every folder, the pass loop, leaving a folder.
#include "sync/agent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <optional>
#include <unordered_map>

#include "base/pathutil.h"
#include "platform/system.h"
#include "sync/warm.h"

namespace kavra {

Error Agent::updateConfig(const std::function<Error(Config&)>& fn) {
  MutexLock lock(settings_);
  auto loaded = loadConfig(ConfigPath);
  if (loaded.err) return loaded.err;
  if (Error err = fn(loaded.value)) return err;
  return loaded.value.save(ConfigPath);
}

Time Agent::now() const { return Now ? Now() : wallNow(); }

Client Agent::client(const Folder& folder) const {
  return Client{folder.Server, folder.Token, HTTP};
}

namespace {

std::string hostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace

Expected<Folder> Agent::Connect(const std::string& server, const std::string& code,
                                const std::string& folderPath) {
  auto normalized = normalizeServer(server);
  if (normalized.err) return {{}, normalized.err};
  auto abs = absPath(folderPath);
  if (abs.err) return {{}, abs.err};
  struct stat st {};
  if (::stat(abs.value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return {{}, errorf("klasör bulunamadı: %s", abs.value)};
  }
  auto cfg = loadConfig(ConfigPath);
  if (cfg.err) return {{}, cfg.err};

  Folder folder;
  if (auto existing = cfg.value.find(abs.value)) {
    folder = *existing;
  } else {
    folder.ID = newUUID();
    folder.Path = abs.value;
    folder.Name = baseName(abs.value);
  }

  Client pairing{normalized.value, "", HTTP};
  auto paired = pairing.Pair(code, folder.ID, folder.Name, hostName());
  if (paired.err) return {{}, paired.err};

  folder.Server = normalized.value;
  folder.Token = paired.value.Token;
  folder.Company = paired.value.Company;
  folder.Revoked = false;

  Error err = updateConfig([&](Config& c) {
    c.upsert(folder);
    c.Server = normalized.value;
    return Error();
  });
  if (err) return {{}, err};
  // A folder connected again starts from a clean state.
  if (Error gone = removeState(ConfigPath, folder.ID)) return {{}, gone};
  return {folder, {}};
}

Partial<Result> Agent::SyncFolder(const Folder& folder) {
  const std::string path = statePath(ConfigPath, folder.ID);
  // A long-running process keeps the state it wrote last, and reads the
  // file only when someone else has written it since.
  WarmFolder* warm = warm_ ? &warm_->of(folder) : nullptr;
  std::optional<FolderState> kept = warm ? warm->take(path) : std::nullopt;
  FolderState state = kept ? std::move(*kept) : loadState(path);
  const Time current = now();

  auto scanned =
      warm ? warm->scanner.scan(folder.Path, std::move(state.Files), current, kept.has_value())
           : scanFolder(folder.Path, std::move(state.Files), current);
  if (scanned.err) return {{}, errorf("klasör okunamadı: %w", scanned.err)};
  auto save = [&](FolderState s) {
    if (!warm) return writeState(path, s);
    const bool same = kept && warm->scanner.lastMode() == FolderScanner::Mode::unchanged;
    return warm->write(path, std::move(s), warm->scanner.namesValid(), same);
  };
  std::vector<Entry>& entries = scanned.value.entries;
  const std::string digest = digestOf(entries);

  const bool recent = !state.SentAt.isZero() && timeSub(current, state.SentAt) < Refresh;
  if (!state.Retry && digest == state.Digest && recent) {
    state.Files = std::move(scanned.value.files);
    state.LastRun = current;
    Result unchanged;
    unchanged.Note = state.Note;
    return {unchanged, save(std::move(state))};
  }

  const Client c = client(folder);
  auto manifest = c.Manifest(entries);
  if (manifest.err) return {{}, manifest.err};

  Result result;
  result.Sent = true;
  result.Wanted = static_cast<int64_t>(manifest.value.Wanted.size());
  result.Note = manifest.value.Note;

  std::unordered_map<std::string_view, const Entry*> byPath;
  byPath.reserve(entries.size());
  for (const Entry& e : entries) byPath.emplace(e.Path, &e);

  for (const std::string& wanted : manifest.value.Wanted) {
    auto it = byPath.find(wanted);
    if (it == byPath.end()) continue;  // only paths of this manifest are ever opened
    Error err = c.Upload(folder.Path, manifest.value.ChunkBytes, *it->second);
    if (!err) {
      ++result.Uploaded;
    } else if (errorIs(err, errRevoked())) {
      return {result, err};
    } else {
      logf("%s · %s: %v", folder.Name, wanted, err);
      ++result.Failed;
    }
  }

  if (result.Uploaded > 0) {
    if (Error err = c.Sync()) return {result, err};
  }

  FolderState next;
  next.Files = std::move(scanned.value.files);
  next.Digest = digest;
  next.SentAt = current;
  next.Retry = result.Failed > 0 || result.Uploaded > 0;
  next.Note = manifest.value.Note;
  next.LastRun = current;
  return {result, save(std::move(next))};
}

Error Agent::Once() {
  MutexLock lock(running_);
  auto cfg = loadConfig(ConfigPath);
  if (cfg.err) return cfg.err;
  if (keepWarm_ && !warm_) {
    warm_ = std::make_shared<WarmFolders>(
        [this](const std::string& name, const std::string& m) { logf("%s: %s", name, m); });
  }
  if (warm_) warm_->keepOnly(cfg.value.folders());

  std::map<std::string, std::string> revoked;  // folder ID -> the token the server refused
  for (const Folder& folder : cfg.value.folders()) {
    if (folder.Revoked) continue;
    auto synced = SyncFolder(folder);
    if (OnResult) OnResult(folder, synced.value, synced.err);
    if (errorIs(synced.err, errRevoked())) {
      logf(
          "%s: bağlantı panelden kaldırılmış; klasörü yeniden bağlamak için panelden yeni kod alın",
          folder.Name);
      revoked[folder.ID] = folder.Token;
    } else if (synced.err) {
      logf("%s: %v", folder.Name, synced.err);
    } else if (synced.value.Sent) {
      logf("%s: %d dosya istendi, %d gönderildi, %d gönderilemedi", folder.Name,
           synced.value.Wanted, synced.value.Uploaded, synced.value.Failed);
    }
  }

  if (revoked.empty()) return {};
  return updateConfig([&](Config& c) {
    if (!c.Folders) return Error();
    for (Folder& f : *c.Folders) {
      auto it = revoked.find(f.ID);
      // A folder connected again meanwhile has a new token and is left alone.
      if (it != revoked.end() && it->second == f.Token) f.Revoked = true;
    }
    return Error();
  });
}

void Agent::Run(std::stop_token stop, Duration interval) {
  std::mutex mu;
  std::condition_variable_any wake;
  keepWarm_ = true;
  for (;;) {
    if (Error err = Once()) logf("%v", err);
    std::unique_lock lock(mu);
    if (interval.count() > 0) {
      wake.wait_for(lock, stop, interval, [] { return false; });
    }
    if (stop.stop_requested()) return;
  }
}

Error Agent::Remove(const std::string& folderID) {
  Error err = updateConfig([&](Config& c) {
    std::vector<Folder> kept;
    for (const Folder& f : c.folders()) {
      if (f.ID != folderID) kept.push_back(f);
    }
    if (kept.size() == c.folders().size()) return newError("klasör bağlı değil");
    c.Folders = std::move(kept);
    return Error();
  });
  if (err) return err;
  return removeState(ConfigPath, folderID);
}

std::string newUUID() {
  unsigned char b[16];
  if (!strongRandom(b, sizeof b))
    std::abort();  // no strong randomness: refuse to make weak identifiers
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

}  // namespace kavra
