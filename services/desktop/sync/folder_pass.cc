// One folder's pass, step by step.
#include "sync/folder_pass.h"

#include <chrono>
#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>

#include "base/plain_errors.h"
#include "base/utf8.h"
#include "sync/agent.h"
#include "sync/store/config_files.h"
#include "sync/store/history.h"

namespace kavra {

Partial<Result> FolderPass::run() {
  // If the root leads elsewhere, nothing is scanned or sent and the state
  // stays as it is.
  if (Error err = checkTheRoot()) {
    parts_.account = SkipAccount();  // nothing was looked at
    return {{}, err};
  }
  loadLastState();
  agent_.Progress.beginFolder(folder_.ID, folder_.Name);
  parts_.account = SkipAccount();
  auto scanned = scan();
  if (scanned.err) return {{}, scanned.err};
  std::vector<Entry>& entries = scanned.value.entries;
  const std::string digest = digestOf(entries);
  if (unchanged(digest)) return keepUnchanged(std::move(scanned.value.files));

  const Client c = agent_.client(folder_);
  // A pause or a stop during the scan: nothing is sent.
  if (parts_.control.stopped() != StopReason::None) return {{}, errStopped()};
  agent_.Progress.setPhase(Phase::Manifest);
  auto manifest = c.Manifest(entries);
  if (manifest.err) return {{}, manifest.err};

  Result result;
  result.Sent = true;
  result.Wanted = static_cast<int64_t>(manifest.value.Wanted.size());
  result.Note = manifest.value.Note;
  const ByPath byPath = planUploads(entries, manifest.value);
  agent_.Progress.setPhase(Phase::Uploading);
  if (Error err = uploadWanted(c, manifest.value, byPath, result)) return {result, err};

  if (result.Uploaded > 0) {
    agent_.Progress.setPhase(Phase::Closing);
    if (Error err = c.Sync()) return {result, err};
  }
  agent_.Progress.setPhase(Phase::WritingState);
  return {result, keepSent(std::move(scanned.value.files), digest, manifest.value, result)};
}

Error FolderPass::checkTheRoot() {
  const Folder& folder = folder_;  // for the log's lines
  RootRules rules;
  rules.service = agent_.Service;
  auto checked = checkRoot(
      agent_.ConfigPath, folder, [&](const std::string& m) { logf(kFolderNotice, folder.Name, m); },
      rules);
  if (checked.err) return checked.err;
  root_ = checked.value;
  return {};
}

void FolderPass::loadLastState() {
  path_ = statePath(agent_.ConfigPath, folder_.ID);
  // A long-running process keeps the state it wrote last, and reads the
  // file only when someone else has written it since.
  warm_ = parts_.warm ? &parts_.warm->of(folder_) : nullptr;
  std::optional<FolderState> kept = warm_ ? warm_->take(path_) : std::nullopt;
  kept_ = kept.has_value();
  state_ = kept ? std::move(*kept) : loadState(path_);
  current_ = agent_.now();
}

Expected<ScanOutput> FolderPass::scan() {
  // A long-running process scans with the folder's repeated scanner, which
  // reads again only what changed; its result is the full scanner's.
  const ScanWatch watch{&parts_.account, &agent_.Progress};
  // Our own files are never listed, wherever their folder lies.
  auto own = scanOptionsFor(folder_.Path, agent_.ConfigPath);
  if (own.err) return {{}, own.err};
  options_ = std::move(own.value);
  // Every open of the root during the pass gives the directory checked.
  options_.rootKnown = true;
  options_.root = root_.dir;
  // The service reads only what the folder's owner could read.
  if (agent_.Service) options_.reader = std::make_shared<const Reader>(readerOf(root_.owner));
  auto scanned = warm_
                     ? warm_->scanner.scan(folder_.Path, std::move(state_.Files), current_, kept_,
                                           watch, options_)
                     : scanFolder(folder_.Path, std::move(state_.Files), current_, watch, options_);
  if (scanned.err) {
    if (rootReplaced(scanned.err)) return {{}, rootReplacedError(folder_.Path)};
    return {{}, errorf("klasör okunamadı: %w", plainOsError(scanned.err, "klasör"))};
  }
  return scanned;
}

bool FolderPass::unchanged(const std::string& digest) const {
  // A list sent "later" than now was sent while the clock ran ahead: nothing
  // says how long ago that was, so a refresh is due, or none would be sent
  // until the clock caught up with it (a year, after one pass a year ahead).
  const Duration sinceSent = timeSub(current_, state_.SentAt);
  const bool recent =
      !state_.SentAt.isZero() && sinceSent >= Duration::zero() && sinceSent < agent_.Refresh;
  return !state_.Retry && digest == state_.Digest && recent;
}

Partial<Result> FolderPass::keepUnchanged(FileTable files) {
  state_.Files = std::move(files);
  state_.LastRun = current_;
  agent_.Progress.setPhase(Phase::WritingState);
  Result unchanged;
  unchanged.Note = state_.Note;
  return {unchanged, plainOsError(save(std::move(state_)), "durum dosyası")};
}

FolderPass::ByPath FolderPass::planUploads(const std::vector<Entry>& entries,
                                           const manifestResult& manifest) {
  ByPath byPath;
  byPath.reserve(entries.size());
  // A name that is not valid UTF-8 reached the server with U+FFFD in place
  // of its stray bytes; when the server asks for it by that name, the file
  // is already counted under its own reason and is not counted again.
  std::unordered_set<std::string> badNames;
  for (const Entry& e : entries) {
    byPath.emplace(e.Path, &e);
    if (!validUTF8(e.Path)) badNames.insert(toValidUTF8(e.Path));
  }

  int64_t files = 0, bytes = 0;
  for (const std::string& wanted : manifest.Wanted) {
    auto it = byPath.find(wanted);
    if (it == byPath.end()) {
      if (!badNames.count(wanted)) parts_.account.add(SkipReason::NotListed, wanted);
      continue;
    }
    ++files;
    bytes += it->second->Size;
  }
  agent_.Progress.planUpload(files, bytes);
  return byPath;
}

Error FolderPass::uploadWanted(const Client& c, const manifestResult& manifest,
                               const ByPath& byPath, Result& result) {
  const Folder& folder = folder_;  // for the log's lines
  kavra::Progress& progress = agent_.Progress;
  const std::function<void(int64_t)> onSent = [&progress](int64_t n) { progress.addSent(n); };
  HistoryWriter history(agent_.ConfigPath, folder.ID);
  for (const std::string& wanted : manifest.Wanted) {
    auto it = byPath.find(wanted);
    if (it == byPath.end()) continue;  // only paths of this manifest are ever opened
    progress.startFile(wanted);
    const int64_t before = progress.snapshotSent();
    const auto started = std::chrono::steady_clock::now();
    Error err = c.Upload(folder.Path, manifest.ChunkBytes, *it->second, onSent, rootHold());
    const int64_t sent = progress.snapshotSent() - before;
    progress.fileDone(it->second->Size, sent);
    if (!err) {
      ++result.Uploaded;
      parts_.records.recordDelivery(history, folder, *it->second, started, sent,
                                    manifest.ChunkBytes);
    } else if (rootReplaced(err)) {
      // Another directory in the root's place since the check: nothing
      // more is opened there.
      return rootReplacedError(folder.Path);
    } else if (errorIs(err, errRevoked()) || errorIs(err, errStopped())) {
      // Revoked: nothing more is sent. Stopped: the server keeps what it
      // received, and the next pass asks for the rest.
      return err;
    } else {
      err = plainOsError(err, "dosya");
      logf(kUploadFailed, folder.Name, wanted, err);
      parts_.account.add(SkipReason::Failed, wanted, err.text());
      ++result.Failed;
    }
  }
  return {};
}

Error FolderPass::keepSent(FileTable files, const std::string& digest,
                           const manifestResult& manifest, const Result& result) {
  FolderState next;
  next.Files = std::move(files);
  next.Digest = digest;
  next.SentAt = current_;
  next.Retry = result.Failed > 0 || result.Uploaded > 0;
  next.Note = manifest.Note;
  next.LastRun = current_;
  return plainOsError(save(std::move(next)), "durum dosyası");
}

Error FolderPass::save(FolderState s) {
  if (!warm_) return writeState(path_, s);
  const bool same = kept_ && warm_->scanner.lastMode() == FolderScanner::Mode::Unchanged;
  StateSummary written = summaryOf(s);
  Error err = warm_->write(path_, std::move(s), warm_->scanner.namesValid(), same);
  parts_.summaries.remember(folder_.ID, warm_->keptStamp(), std::move(written));
  return err;
}

}  // namespace kavra
