// One folder's pass: the root checked, the folder scanned, the list sent
// when it changed, the files the server wants uploaded, the state kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/errors.h"
#include "base/timeutil.h"
#include "sync/agent_part.h"
#include "sync/folder_summary.h"
#include "sync/net/client.h"
#include "sync/pass_control.h"
#include "sync/pass_records.h"
#include "sync/root_check.h"
#include "sync/scan/judge.h"
#include "sync/scan/scan.h"
#include "sync/store/account.h"
#include "sync/store/records.h"
#include "sync/warm.h"

namespace kavra {

struct Result;

// Made for one pass over one folder, on the pass's thread with the agent's
// running_ held; everything it is given outlives it.
class FolderPass : AgentPart {
 public:
  // What the pass uses of the agent besides its public face.
  struct Parts {
    WarmFolders* warm;            // nothing: a pass that keeps nothing in memory
    SkipAccount& account;         // filled with what the pass leaves out
    PassRecords& records;         // the delivery history
    WrittenSummaries& summaries;  // told of each state written
    const PassControl& control;   // a stop of the pass
  };
  FolderPass(Agent& agent, const Folder& folder, const Parts& parts)
      : AgentPart(agent), folder_(folder), parts_(parts) {}

  // The result counts what was done even when an error stopped the pass
  // part way.
  Partial<Result> run();

 private:
  using ByPath = std::unordered_map<std::string_view, const Entry*>;

  // The root must still lead to the directory of the last good pass.
  Error checkTheRoot();
  // The state of the last pass, from memory or from its file.
  void loadLastState();
  Expected<ScanOutput> scan();
  // Whether the list is the one sent last, recently enough.
  bool unchanged(const std::string& digest) const;
  Partial<Result> keepUnchanged(FileTable files);
  // The list's entries by path; the wanted paths not on it are accounted
  // for and the upload planned.
  ByPath planUploads(const std::vector<Entry>& entries, const manifestResult& manifest);
  // Uploads every wanted file of the list; the error that stops the rest.
  Error uploadWanted(const Client& c, const manifestResult& manifest, const ByPath& byPath,
                     Result& result);
  Error keepSent(FileTable files, const std::string& digest, const manifestResult& manifest,
                 const Result& result);
  // The state is kept for the next pass when every path in it will read
  // back from the file as it is (valid UTF-8). A table the scanner handed
  // back untouched is the one taken: its text is written again as it was.
  Error save(FolderState s);
  RootHold rootHold() const { return {&options_.root, options_.reader.get()}; }

  const Folder& folder_;
  const Parts parts_;
  CheckedRoot root_;
  std::string path_;            // the state file
  WarmFolder* warm_ = nullptr;  // a long-running process's memory of the folder
  bool kept_ = false;           // the state came from that memory
  FolderState state_;
  Time current_;
  ScanOptions options_;
};

}  // namespace kavra
