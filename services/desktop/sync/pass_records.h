// What the passes leave behind for each folder, besides its state: the
// delivery history and the account of files not sent. Used by the pass
// thread alone (the agent holds it under running_).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "base/errors.h"
#include "sync/agent_part.h"
#include "sync/store/account.h"
#include "sync/store/entry.h"
#include "sync/store/records.h"

namespace kavra {

class HistoryWriter;
struct Result;

class PassRecords : AgentPart {
 public:
  explicit PassRecords(Agent& agent) : AgentPart(agent) {}

  // The delivery history: each uploaded file, and each pass that sent a
  // list or failed differently from the last.
  void recordDelivery(HistoryWriter& history, const Folder& folder, const Entry& e,
                      std::chrono::steady_clock::time_point started, int64_t sent,
                      int64_t chunkBytes);
  void recordPass(const Folder& folder, const Result& r, const Error& err);
  // Writes the folder's account of files not sent when it changed.
  void keepSkipped(const std::string& folderID, const SkipAccount& account);
  // At the end of a folder's pass: a history that could not be written is
  // told once per process, but only by a pass that ended well. A failed
  // pass's own line tells its cause (a full disk fails the history and the
  // state alike), so that one cause gives one line.
  void endPass(const Folder& folder, bool passFailed);

 private:
  void noteHistoryFailure(const Folder& folder, const Error& err);

  // Folder ID -> the error of the last pass written to its history.
  std::map<std::string, std::string> historyErrors_;
  std::set<std::string> historyFailed_;  // folders told of
  // Folder ID -> the first history failure of the pass under way, not yet told.
  std::map<std::string, Error> historyPending_;
  // Folder ID -> the account of files not sent last written by this
  // process, so that an unchanged account is not written again.
  std::map<std::string, std::string> skippedWritten_;
};

}  // namespace kavra
