// The delivery history and the account of files not sent, as the passes write them.
#include "sync/pass_records.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "sync/agent.h"
#include "sync/store/config_files.h"
#include "sync/store/history.h"

namespace kavra {

namespace {

// For the benchmark only (bench/run.sh, the history case): with
// KAVRA_BENCH_NO_HISTORY=1 in the environment no history is written, so that
// a pass with it can be timed against a pass without.
bool historyOff() {
  static const bool off = [] {
    const char* v = std::getenv("KAVRA_BENCH_NO_HISTORY");
    return v != nullptr && std::string_view(v) == "1";
  }();
  return off;
}

}  // namespace

void PassRecords::recordDelivery(HistoryWriter& history, const Folder& folder, const Entry& e,
                                 std::chrono::steady_clock::time_point started, int64_t sent,
                                 int64_t chunkBytes) {
  if (historyOff()) return;
  const auto took = std::chrono::steady_clock::now() - started;
  Delivery d;
  d.finished = agent_.now();
  d.path = e.Path;
  d.size = e.Size;
  d.modified = e.Modified;
  d.md5 = e.MD5;
  d.server = folder.Server;
  d.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  // What this pass sent of it, in the server's chunks; an empty file is one.
  d.chunks = chunkBytes > 0 ? std::max<int64_t>(1, (sent + chunkBytes - 1) / chunkBytes) : 1;
  if (Error err = history.add(d)) noteHistoryFailure(folder, err);
}

void PassRecords::recordPass(const Folder& folder, const Result& r, const Error& err) {
  if (historyOff()) return;
  // A pass that sent nothing is not a delivery; a failure is kept once
  // until it changes, not every half minute while the server is away.
  std::string& last = historyErrors_[folder.ID];
  if (err ? err.text() == last : !r.Sent) return;
  last = err ? err.text() : "";
  PassRecord p{agent_.now(), r.Wanted, r.Uploaded, r.Failed, last};
  HistoryWriter history(agent_.ConfigPath, folder.ID);
  if (Error failed = history.add(p)) noteHistoryFailure(folder, failed);
}

void PassRecords::noteHistoryFailure(const Folder& folder, const Error& err) {
  // The history never stops a pass; the failure is told when the pass ends.
  if (!historyFailed_.count(folder.ID)) historyPending_.try_emplace(folder.ID, err);
}

void PassRecords::endPass(const Folder& folder, bool passFailed) {
  auto pending = historyPending_.find(folder.ID);
  if (pending == historyPending_.end()) return;
  if (!passFailed && historyFailed_.insert(folder.ID).second) {
    logf(kHistoryUnwritable, folder.Name, pending->second);
  }
  historyPending_.erase(pending);
}

void PassRecords::keepSkipped(const std::string& folderID, const SkipAccount& account) {
  std::string text = encodeSkipped(account, true);
  auto [it, fresh] = skippedWritten_.try_emplace(folderID);
  if (!fresh && it->second == text) return;
  // A process that has not written it yet compares with the file: an
  // unchanged account is not written again by every new process.
  if (fresh && loadFolderFile(agent_.ConfigPath, kSkippedFile, folderID) == text) {
    it->second = std::move(text);
    return;
  }
  // Only a written account counts as written; a failed write is tried again.
  if (writeFolderFile(agent_.ConfigPath, kSkippedFile, folderID, text)) {
    skippedWritten_.erase(it);
    return;
  }
  it->second = std::move(text);
}

}  // namespace kavra
