// A folder's summary, from what this process wrote last or from its files.
#include "sync/folder_summary.h"

#include "sync/store/config_files.h"

namespace kavra {

namespace {

// The folder's account of files not sent; nothing when none could be read.
std::optional<SkipAccount> loadAccount(const std::string& configPath, const std::string& id) {
  const std::string text = loadFolderFile(configPath, kSkippedFile, id);
  if (text.empty()) return std::nullopt;
  auto decoded = decodeSkipped(text);
  if (decoded.err) return std::nullopt;
  return std::move(decoded.value);
}

}  // namespace

void WrittenSummaries::remember(const std::string& folderID, const std::optional<FileStamp>& stamp,
                                StateSummary written) {
  MutexLock lock(mu_);
  if (stamp) {
    written_[folderID] = {*stamp, std::move(written)};
  } else {
    written_.erase(folderID);
  }
}

FolderSummary WrittenSummaries::summary(const std::string& configPath, const Folder& folder,
                                        SummaryParts parts) {
  FolderSummary out;
  const std::string path = statePath(configPath, folder.ID);
  std::optional<std::pair<FileStamp, StateSummary>> written;
  {
    MutexLock lock(mu_);
    auto it = written_.find(folder.ID);
    if (it != written_.end()) written = it->second;
  }
  if (written && stampOf(path) == written->first) {
    out.state = std::move(written->second);
  } else {
    out.state = loadStateSummary(path);
  }
  if (parts == SummaryParts::StateAndAccount) out.skipped = loadAccount(configPath, folder.ID);
  return out;
}

}  // namespace kavra
