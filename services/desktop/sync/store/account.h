// The account of the files of a folder that did not reach the server in its
// last pass, and why: a count per reason and the first paths of each.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace kavra {

enum class SkipReason {
  Ignored,     // left out by the name rules, hidden names included
  TooDeep,     // in a folder beyond the depth limit
  NotRegular,  // a symbolic link, pipe, socket or device
  Unreadable,  // a file or a whole subfolder that could not be read
  TooNew,      // modified in the last seconds or dated in the future
  OverLimit,   // older than the newest entries the list holds
  BadName,     // a name that is not valid UTF-8: the server cannot ask for it
  Failed,      // wanted by the server, the upload failed
  NotListed,   // wanted by the server, not in the list just sent
};
inline constexpr size_t kSkipReasons = 9;
// Paths kept per reason; the count goes on beyond them.
inline constexpr size_t kMaxSkipPaths = 200;
// The highest count the account file may hold per reason (2^40, far more
// files than any folder has): a higher or negative one makes the file a
// damaged one. Counts in memory saturate there, so that no sum overflows.
inline constexpr int64_t kMaxSkipCount = int64_t{1} << 40;

// The key of a reason in the account file and the machine-readable status.
std::string_view skipKey(SkipReason r);
// What the reason means, in a few Turkish words.
std::string_view skipText(SkipReason r);

struct SkipList {
  int64_t count = 0;
  std::vector<std::string> paths;   // the first kMaxSkipPaths
  std::vector<std::string> errors;  // beside paths, for Failed only

  friend bool operator==(const SkipList&, const SkipList&) = default;
};

struct SkipAccount {
  std::array<SkipList, kSkipReasons> lists;
  std::string error;  // the error that ended the folder's last sync, if any

  // Counts `path` under `r`; a subfolder's path ends in "/". A name that is
  // not valid UTF-8 is kept readable: each invalid byte as \xNN.
  void add(SkipReason r, std::string_view path, std::string_view error = {});
  // Counts everything `other` counted, as if its paths were added here
  // one by one after ours. The error is left as it is.
  void merge(const SkipAccount& other);
  const SkipList& operator[](SkipReason r) const { return lists[static_cast<size_t>(r)]; }
  int64_t total() const;
  // Files the server wanted that did not arrive.
  int64_t wantedUnsent() const;

  friend bool operator==(const SkipAccount&, const SkipAccount&) = default;
};

// "1.300 dosya gönderilmiyor: …": how many files the list's limit leaves out
// and why, in one Turkish sentence for the card, the notification, the log
// and the terminal.
std::string overLimitText(int64_t count);

// `path` with each byte that is not part of valid UTF-8 written as \xNN.
std::string printablePath(std::string_view path);

// The account as JSON: an object with one member per reason that has any,
// {"count": n, "paths": [...]} (and "errors" for failed uploads), and
// "error" when the sync failed.
std::string encodeSkipped(const SkipAccount& a, bool indent);
// Unknown reasons are ignored; a damaged text is an error.
Expected<SkipAccount> decodeSkipped(std::string_view text);

}  // namespace kavra
