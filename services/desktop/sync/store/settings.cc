// The settings in force, decided once.
#include "sync/store/settings.h"

#include <algorithm>
#include <ctime>

namespace kavra {

namespace {

constexpr int64_t kMinuteNanos = 60'000'000'000;

// Minutes since local midnight at `now`, and the zone's offset then.
struct LocalMinute {
  int minute;
  long offset;
};
LocalMinute localMinuteAt(const Time& now) {
  const time_t secs = static_cast<time_t>(now.unixNanos() / 1'000'000'000);
  struct tm local {};
  ::localtime_r(&secs, &local);
  return {local.tm_hour * 60 + local.tm_min, local.tm_gmtoff};
}
int localMinute(const Time& now) { return localMinuteAt(now).minute; }

bool insideHours(const std::pair<int, int>& hours, int minute) {
  const auto [from, to] = hours;
  return from <= to ? (minute >= from && minute < to) : (minute >= from || minute < to);
}

// The first whole minute after `now` at which being inside `hours` changes;
// zero when it never does (hours that cover the whole day or none of it).
// The route asks this for every request, so the edge is reckoned from the
// minute of the day; only across a change of the zone's offset are the
// minutes walked one by one.
Time nextEdge(const std::pair<int, int>& hours, const Time& now) {
  const int64_t nanos = now.unixNanos();
  // A time the nanosecond count cannot hold with days to spare (the zero
  // time among them) has no next edge worth telling.
  constexpr int64_t kFar = int64_t{1} << 62;
  if (now.isZero() || nanos <= -kFar || nanos >= kFar) return {};
  constexpr int kDay = 24 * 60;
  const auto [from, to] = hours;
  if (from % kDay == to % kDay) return {};  // all day, or never
  const int64_t minuteStart = nanos - ((nanos % kMinuteNanos) + kMinuteNanos) % kMinuteNanos;
  const LocalMinute here = localMinuteAt(now);
  int ahead = kDay;
  for (int edge : {from % kDay, to % kDay}) {
    const int steps = (edge - here.minute + kDay) % kDay;
    ahead = std::min(ahead, steps == 0 ? kDay : steps);
  }
  const Time t = Time::fromUnixNanos(minuteStart + ahead * kMinuteNanos, 0);
  if (localMinuteAt(t).offset == here.offset) return t;
  // A clock change on the way: a day and a little more, minute by minute.
  const bool inside = insideHours(hours, here.minute);
  for (int step = 1; step <= 26 * 60; ++step) {
    const Time m = Time::fromUnixNanos(minuteStart + step * kMinuteNanos, 0);
    if (insideHours(hours, localMinute(m)) != inside) return m;
  }
  return {};
}

Time earlier(const Time& a, const Time& b) {
  if (a.isZero()) return b;
  if (b.isZero()) return a;
  return a.unixNanos() <= b.unixNanos() ? a : b;
}

}  // namespace

SettingsInForce settingsInForce(const Preferences& own, const Policy& policy, const Time& now) {
  SettingsInForce s;
  s.prefs = own;

  // A pause: the user's own, unless the policy keeps pausing from users.
  if (!policy.userMay("pause")) {
    s.prefs.resume();
  } else if (own.pausedAt(now)) {
    s.pause = SettingSource::User;
    s.nextChange = own.pauseEnd(now);
  }

  // The cap: a user who may change it and has set one keeps it; otherwise
  // the policy's, within its hours; outside them, or with no policy cap,
  // the user's where the user may set one, else none.
  const bool userMayCap = policy.userMay("upload_limit");
  const int64_t userCap = userMayCap ? own.UploadLimit : 0;
  s.prefs.UploadLimit = userCap;
  s.cap = userCap > 0 ? SettingSource::User : SettingSource::Default;
  if (policy.uploadLimit && !(userMayCap && own.UploadLimit > 0)) {
    bool holds = true;
    if (policy.limitHours) {
      holds = insideHours(*policy.limitHours, localMinute(now));
      s.nextChange = earlier(s.nextChange, nextEdge(*policy.limitHours, now));
    }
    if (holds) {
      s.prefs.UploadLimit = *policy.uploadLimit;
      s.cap = SettingSource::Policy;
    }
  }

  // The proxy and the authority file alike.
  auto decide = [&](std::string_view key, const std::optional<std::string>& kept,
                    const std::string& users, std::string& out, SettingSource& source) {
    const bool userMay = policy.userMay(key);
    if (kept && !(userMay && !users.empty())) {
      out = *kept;
      source = SettingSource::Policy;
    } else if (userMay && !users.empty()) {
      out = users;
      source = SettingSource::User;
    } else {
      out.clear();
      source = SettingSource::Default;
    }
  };
  decide("proxy", policy.proxy, own.Proxy, s.prefs.Proxy, s.proxy);
  decide("ca_file", policy.caFile, own.CaFile, s.prefs.CaFile, s.caFile);
  return s;
}

}  // namespace kavra
