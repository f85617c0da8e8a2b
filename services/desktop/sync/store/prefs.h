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

struct Preferences {
  // No pass starts while paused: until PausedUntil, or until resumed when
  // PausedUntil is the zero time.
  bool Paused = false;
  Time PausedUntil;
  int64_t UploadLimit = 0;  // upload bytes per second; 0 for no cap

  // Whether passes are paused at `now`.
  bool pausedAt(const Time& now) const;
  friend bool operator==(const Preferences&, const Preferences&) = default;
};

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
