// What `status`, the tray and the window show of one folder, and what the
// running agent remembers of the state files it wrote so that showing it
// reads no file.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/mutex.h"
#include "sync/store/account.h"
#include "sync/store/records.h"
#include "sync/warm.h"

namespace kavra {

// What `status`, the tray and the window show of one folder: its state
// file's summary and, when asked for, the account of what its last pass did
// not send, with the error that ended that pass.
struct FolderSummary {
  StateSummary state;
  // Nothing when not asked for, or when no account could be read (none
  // written yet, or a damaged one).
  std::optional<SkipAccount> skipped;
};
enum class SummaryParts { State, StateAndAccount };

// Folder ID -> the summary of the state file this process wrote last and
// that file's stamp, while the pass keeps that state in memory. Any thread.
class WrittenSummaries {
 public:
  // The state written to the folder's file, whose stamp is now `stamp`;
  // nothing: the file is not known to be that state.
  void remember(const std::string& folderID, const std::optional<FileStamp>& stamp,
                StateSummary written) EXCLUDES(mu_);
  // The folder's summary. Its state part comes from what this process last
  // wrote while the file there is still that one, otherwise from the file,
  // whose records are counted, never kept (loadStateSummary).
  FolderSummary summary(const std::string& configPath, const Folder& folder, SummaryParts parts)
      EXCLUDES(mu_);

 private:
  Mutex mu_;
  std::map<std::string, std::pair<FileStamp, StateSummary>> written_ GUARDED_BY(mu_);
};

}  // namespace kavra
