// Points in time with nanoseconds and the zone offset of the clock that made them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace kavra {

using Duration = std::chrono::nanoseconds;

// An instant plus the UTC offset it is shown in. The zero value is
// 0001-01-01T00:00:00Z, which stands for "never".
struct Time {
  static constexpr int64_t kZeroSec = -62135596800;  // 0001-01-01T00:00:00Z

  int64_t sec = kZeroSec;  // seconds since 1970-01-01T00:00:00Z
  int32_t nsec = 0;        // 0..999'999'999
  int32_t offset = 0;      // seconds east of UTC

  bool isZero() const { return sec == kZeroSec && nsec == 0; }
  // Nanoseconds since the Unix epoch (saturates far outside 1678..2262).
  int64_t unixNanos() const;
  static Time fromUnixNanos(int64_t ns, int32_t offset = 0);
  // The same instant in the process's local zone (TZ honoured).
  Time local() const;

  friend bool operator==(const Time& a, const Time& b) {
    return a.sec == b.sec && a.nsec == b.nsec;
  }
};

// The wall clock, in the local zone.
Time wallNow();

// a - b, saturating.
Duration timeSub(const Time& a, const Time& b);

// The latest time RFC 3339 can write, 9999-12-31T23:59:59.999999999Z.
inline constexpr int64_t kMaxTimeSec = 253402300799;
// t + d, held within the years RFC 3339 can write (0001 to 9999): a result
// outside them is the nearest end. The offset is t's.
Time timeAdd(const Time& t, Duration d);

// RFC 3339 with trimmed fractional seconds, "Z" for offset 0; the zero time
// is "0001-01-01T00:00:00Z".
std::string formatRFC3339(const Time& t);
// Any RFC 3339 text; the offset is kept.
Expected<Time> parseRFC3339(std::string_view s);
// "2006-01-02T15:04:05Z": UTC with whole seconds (fractions truncated).
std::string formatUTCSeconds(const Time& t);
// "02.01.2006 15:04" in the process's local zone.
std::string formatLocalMinute(const Time& t);
// "2006/01/02 15:04:05" in the process's local zone.
std::string formatLocalLogStamp(const Time& t);

// "30s", "1.5h", "-1h30m", "0": one or more decimal numbers, each with a
// unit (ns, us, µs, μs, ms, s, m, h), an optional sign in front; a lone 0
// needs no unit. Errors like "time: missing unit in duration \"30\"".
Expected<Duration> parseDuration(std::string_view s);

// The shortest text that parseDuration reads back: "30s", "1m30s", "1h0m0s",
// "1.5µs", "0s".
std::string formatDuration(Duration d);

}  // namespace kavra
