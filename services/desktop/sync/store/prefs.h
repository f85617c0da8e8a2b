// Preferences of our own, kept beside the configuration file: a pause of
// the sync passes and a cap on upload speed. The configuration file itself
// is never read or written here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/timeutil.h"

namespace kavra {

// The longest pause for a time: ten years (87,600 hours). A longer one is
// refused; "until resumed" has no end at all.
inline constexpr Duration kMaxPause = std::chrono::hours(87600);
// The highest upload cap the file may hold (parseRate's own bound).
inline constexpr int64_t kMaxUploadLimit = 1'000'000'000'000'000;

// A pause for a time is kept relative to when it was given: PausedAt and
// PauseFor, with PausedUntil = PausedAt + PauseFor written beside them for
// older readers. It ends at PausedAt + PauseFor while the wall clock reads
// no earlier than PausedAt. A clock that reads earlier than PausedAt was
// set back after the pause was given (it ran ahead then): how long has
// passed since cannot be told, so the pause counts as given at the moment
// that is first seen. It then ends PauseFor from now at the latest, and the
// next pass moves PausedAt to that moment (rebase), so that a clock
// corrected by a year never stretches a pause of an hour into a year. A
// clock set forward ends a pause early, at most by the jump: passes resume,
// which is the side of no harm. A file with PausedUntil alone (written by
// an older version) keeps that fixed end.
struct Preferences {
  // No pass starts while paused: until the pause's end, or until resumed
  // when it has none.
  bool Paused = false;
  Time PausedUntil;
  Time PausedAt;            // when a pause for a time was given; zero otherwise
  Duration PauseFor{0};     // its length, 0 < PauseFor <= kMaxPause; 0 otherwise
  int64_t UploadLimit = 0;  // upload bytes per second; 0 for no cap
  // The way to the server (sync/net/proxy.h): "none", "system", or a proxy's
  // address; empty is "system". Its user name and password are never here
  // (proxy_auth.h).
  std::string Proxy;
  // A file of certificate authorities trusted besides the system's, for a
  // proxy that inspects TLS with an authority of its own; empty for none.
  std::string CaFile;
  // No pass starts while the connection is metered.
  bool PauseOnMetered = false;
  // The language of the window and of our own terminal texts: "tr", "en",
  // or empty for the default (Turkish). An unknown value is kept as read
  // and chooses nothing.
  std::string Language;

  // Whether passes are paused at `now`.
  bool pausedAt(const Time& now) const;
  // The end of the pause as seen at `now`; the zero time for none (not
  // paused, or until resumed).
  Time pauseEnd(const Time& now) const;
  // Pauses from `now` for `span`; 0 for until resumed. `span` must have
  // passed checkPauseSpan.
  void pause(const Time& now, Duration span);
  void resume();
  // Moves a pause given "after" `now` to `now` (the clock was set back
  // since); says whether anything changed, and so must be written.
  bool rebase(const Time& now);
  friend bool operator==(const Preferences&, const Preferences&) = default;
};

// A pause's length as given: negative or over kMaxPause is refused with a
// Turkish message.
Error checkPauseSpan(Duration span);

// "preferences.json" in the configuration file's folder.
std::string preferencesPath(const std::string& configPath);

// A missing file gives the defaults and no error. A file that cannot be
// read or understood gives the defaults and the error.
Expected<Preferences> loadPreferences(const std::string& path);
// Replaces the file whole, owner-only.
Error savePreferences(const std::string& path, const Preferences& p);
std::string encodePreferences(const Preferences& p);

// "2MB/s", "500 KB/s", "1.5M", "10Mbit/s", "0" or "off" (no cap): bytes
// per second, decimal units (K = 1000), "i" units binary (KiB = 1024), "bit"
// units (and "bps") in bits. A number other than 0 needs its unit.
Expected<int64_t> parseRate(std::string_view text);
// "2 MB/sn", "512 KB/sn", "900 B/sn": the rate in the largest decimal unit
// that keeps at least 1, with at most one decimal.
std::string formatRate(int64_t bytesPerSecond);

}  // namespace kavra
