// The records the page receives from the App, and their JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sync/store/account.h"

namespace kavra {

// One folder as the page shows it.
struct FolderView {
  std::string ID;
  std::string Name;
  std::string Path;
  std::string Company;
  bool Revoked = false;
  std::string LastRun;  // "02.01.2006 15:04" local, "" when never synced
  int64_t Files = 0;
  std::string Note;
  std::string Error;
  // Beside the record: what the card shows of the last pass, whichever
  // process ran it. The error in one Turkish sentence (its detail is in
  // the log and `status --details`), and the files the list's limit
  // leaves out, with the sentence that says so.
  std::string ErrorText;
  int64_t OverLimit = 0;
  std::string OverLimitText;
};

struct Overview {
  std::string Server;
  std::string Panel;
  bool Autostart = false;
  bool Syncing = false;
  std::string Pending;
  std::vector<FolderView> Folders;
};

// Compact JSON with every key present; "folders" never null.
std::string encodeOverview(const Overview& o);
std::string encodeFolderView(const FolderView& f);

// The settings as the page shows them: {"paused": bool, "paused_until":
// "02.01.2006 15:04" or "", "upload_limit": n}.
struct SettingsView {
  bool Paused = false;
  std::string PausedUntil;
  int64_t UploadLimit = 0;
  // The settings the administrator's policy keeps from users, by their key
  // in the policy file.
  std::vector<std::string> Managed;
  std::string Network;  // holdText of the background passes' hold
  bool PauseOnMetered = false;
  std::string Proxy;  // the way the passes reach the server
  // The user's own setting, for the form to start from: "system", "none" or
  // "address" with the address, and the proxy's user name (never the password).
  std::string ProxyMode = "system";
  std::string ProxyAddress;
  std::string ProxyUser;
};
std::string encodeSettings(const SettingsView& s);

// {"progress": `progress` (JSON, "null" when no pass runs), "folders": {id:
// the account of files not sent, with the reasons' texts}}, in the given order.
std::string encodeActivity(std::string_view progress,
                           const std::vector<std::pair<std::string, SkipAccount>>& accounts);

}  // namespace kavra
