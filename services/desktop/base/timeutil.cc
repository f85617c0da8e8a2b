// Calendar arithmetic for RFC 3339 texts, done by hand so that year 1 works.
#include "base/timeutil.h"

#include <cstdint>
#include <ctime>
#include <limits>

namespace kavra {
namespace {

constexpr int64_t kDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

Civil civilFromSeconds(int64_t secs) {
  int64_t days = secs / kDay;
  int64_t rem = secs % kDay;
  if (rem < 0) {
    rem += kDay;
    days -= 1;
  }
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  Civil c;
  c.day = doy - (153 * mp + 2) / 5 + 1;
  c.month = mp < 10 ? mp + 3 : mp - 9;
  c.year = static_cast<int64_t>(yoe) + era * 400 + (c.month <= 2);
  c.hour = static_cast<unsigned>(rem / 3600);
  c.minute = static_cast<unsigned>(rem / 60 % 60);
  c.second = static_cast<unsigned>(rem % 60);
  return c;
}

int32_t localOffset(int64_t sec) {
  time_t t = static_cast<time_t>(sec);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

std::string two(unsigned v) {
  return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
}

std::string four(int64_t y) {
  std::string s = std::to_string(y < 0 ? -y : y);
  while (s.size() < 4) s.insert(s.begin(), '0');
  return y < 0 ? "-" + s : s;
}

}  // namespace

int64_t Time::unixNanos() const {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (sec > kMax / 1'000'000'000 - 1) return kMax;
  if (sec < kMin / 1'000'000'000 + 1) return kMin;
  return sec * 1'000'000'000 + nsec;
}

Time Time::fromUnixNanos(int64_t ns, int32_t offset) {
  Time t;
  t.sec = ns / 1'000'000'000;
  int64_t rem = ns % 1'000'000'000;
  if (rem < 0) {
    rem += 1'000'000'000;
    t.sec -= 1;
  }
  t.nsec = static_cast<int32_t>(rem);
  t.offset = offset;
  return t;
}

Time Time::local() const {
  Time t = *this;
  t.offset = localOffset(sec);
  return t;
}

Time wallNow() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  Time t;
  t.sec = ts.tv_sec;
  t.nsec = static_cast<int32_t>(ts.tv_nsec);
  t.offset = localOffset(t.sec);
  return t;
}

Duration timeSub(const Time& a, const Time& b) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  __int128 d = (static_cast<__int128>(a.sec) - b.sec) * 1'000'000'000 + (a.nsec - b.nsec);
  if (d > kMax) return Duration(kMax);
  if (d < -kMax - 1) return Duration(-kMax - 1);
  return Duration(static_cast<int64_t>(d));
}

Time timeAdd(const Time& t, Duration d) {
  const __int128 ns = (static_cast<__int128>(t.sec) * 1'000'000'000 + t.nsec) + d.count();
  const __int128 lo = static_cast<__int128>(Time::kZeroSec) * 1'000'000'000;
  const __int128 hi = static_cast<__int128>(kMaxTimeSec) * 1'000'000'000 + 999'999'999;
  const __int128 v = ns < lo ? lo : ns > hi ? hi : ns;
  Time out;
  out.sec = static_cast<int64_t>(v / 1'000'000'000);
  out.nsec = static_cast<int32_t>(v % 1'000'000'000);  // negative before 1970: borrowed below
  if (out.nsec < 0) {
    out.nsec += 1'000'000'000;
    out.sec -= 1;
  }
  out.offset = t.offset;
  return out;
}

std::string formatRFC3339(const Time& t) {
  if (t.isZero()) return "0001-01-01T00:00:00Z";
  Civil c = civilFromSeconds(t.sec + t.offset);
  std::string s = four(c.year) + "-" + two(c.month) + "-" + two(c.day) + "T" + two(c.hour) + ":" +
                  two(c.minute) + ":" + two(c.second);
  if (t.nsec != 0) {
    std::string frac = std::to_string(t.nsec);
    frac.insert(0, 9 - frac.size(), '0');
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    s += "." + frac;
  }
  if (t.offset == 0) return s + "Z";
  int32_t off = t.offset < 0 ? -t.offset : t.offset;
  s += t.offset < 0 ? '-' : '+';
  return s + two(off / 3600) + ":" + two(off / 60 % 60);
}

Expected<Time> parseRFC3339(std::string_view s) {
  auto fail = [&] { return Expected<Time>{{}, errorf("parsing time %q: not RFC 3339", s)}; };
  auto num = [&](size_t pos, size_t len, unsigned& out) {
    if (pos + len > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  unsigned y, mo, d, h, mi, se;
  if (!num(0, 4, y) || s.size() < 20 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' ||
      !num(8, 2, d) || (s[10] != 'T' && s[10] != 't') || !num(11, 2, h) || s[13] != ':' ||
      !num(14, 2, mi) || s[16] != ':' || !num(17, 2, se)) {
    return fail();
  }
  static const unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 ||
      mi > 59 || se > 59) {
    return fail();
  }
  size_t pos = 19;
  int64_t nsec = 0;
  if (pos < s.size() && s[pos] == '.') {
    size_t start = ++pos;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (digits < 9) nsec = nsec * 10 + (s[pos] - '0');
      ++digits;
      ++pos;
    }
    if (pos == start) return fail();
    for (; digits < 9; ++digits) nsec *= 10;
  }
  int32_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    unsigned oh, om;
    if (!num(pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !num(pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return fail();
    }
    offset = static_cast<int32_t>(oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return fail();
  }
  if (pos != s.size()) return fail();
  Time t;
  t.sec = daysFromCivil(y, mo, d) * kDay + h * 3600 + mi * 60 + se - offset;
  t.nsec = static_cast<int32_t>(nsec);
  t.offset = offset;
  return {t, {}};
}

std::string formatUTCSeconds(const Time& t) {
  Civil c = civilFromSeconds(t.sec);
  return four(c.year) + "-" + two(c.month) + "-" + two(c.day) + "T" + two(c.hour) + ":" +
         two(c.minute) + ":" + two(c.second) + "Z";
}

std::string formatLocalMinute(const Time& t) {
  Civil c = civilFromSeconds(t.sec + localOffset(t.sec));
  return two(c.day) + "." + two(c.month) + "." + four(c.year) + " " + two(c.hour) + ":" +
         two(c.minute);
}

std::string formatLocalLogStamp(const Time& t) {
  Civil c = civilFromSeconds(t.sec + localOffset(t.sec));
  return four(c.year) + "/" + two(c.month) + "/" + two(c.day) + " " + two(c.hour) + ":" +
         two(c.minute) + ":" + two(c.second);
}

// --- Durations -------------------------------------------------------------

namespace {

constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;

struct Unit {
  std::string_view name;
  uint64_t nanos;
};
constexpr Unit kUnits[] = {
    {"ns", 1},          {"us", 1'000},        {"\u00b5s", 1'000},  // micro sign
    {"\u03bcs", 1'000},                                            // Greek small letter mu
    {"ms", 1'000'000},  {"s", 1'000'000'000}, {"m", 60'000'000'000}, {"h", 3'600'000'000'000},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The leading decimal integer of `s`, consumed; false on overflow.
bool leadingInt(std::string_view& s, uint64_t& x) {
  x = 0;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (x > kMaxMagnitude / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kMaxMagnitude) return false;
  }
  s.remove_prefix(i);
  return true;
}

// The digits after a decimal point, consumed; digits beyond what fits are dropped.
void leadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  x = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (overflow) continue;
    if (x > (kMaxMagnitude - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kMaxMagnitude) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

}  // namespace

Expected<Duration> parseDuration(std::string_view text) {
  auto invalid = [&] {
    return Expected<Duration>{{}, newError("time: invalid duration " + quote(text))};
  };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return {Duration(0), {}};
  if (s.empty()) return invalid();
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid();
    size_t before = s.size();
    uint64_t v = 0;
    if (!leadingInt(s, v)) return invalid();
    bool pre = before != s.size();
    bool post = false;
    uint64_t f = 0;
    double scale = 1;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t at = s.size();
      leadingFraction(s, f, scale);
      post = at != s.size();
    }
    if (!pre && !post) return invalid();
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
    if (i == 0) return {{}, newError("time: missing unit in duration " + quote(text))};
    std::string_view name = s.substr(0, i);
    s.remove_prefix(i);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (u.name == name) unit = &u;
    }
    if (!unit) {
      return {{}, newError("time: unknown unit " + quote(name) + " in duration " + quote(text))};
    }
    if (v > kMaxMagnitude / unit->nanos) return invalid();
    v *= unit->nanos;
    if (f > 0) {
      // A double keeps fractions of an hour exact to the nanosecond.
      v += static_cast<uint64_t>(static_cast<double>(f) *
                                 (static_cast<double>(unit->nanos) / scale));
      if (v > kMaxMagnitude) return invalid();
    }
    total += v;
    if (total > kMaxMagnitude) return invalid();
  }
  if (neg) return {Duration(static_cast<int64_t>(0 - total)), {}};
  if (total > kMaxMagnitude - 1) return invalid();
  return {Duration(static_cast<int64_t>(total)), {}};
}

namespace {

// Prepends the fraction v / 10^prec without trailing zeros (and without the
// point when it is zero); returns v / 10^prec.
uint64_t prependFraction(std::string& out, uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    char digit = static_cast<char>('0' + v % 10);
    print = print || digit != '0';
    if (print) out.insert(out.begin(), digit);
    v /= 10;
  }
  if (print) out.insert(out.begin(), '.');
  return v;
}

void prependInt(std::string& out, uint64_t v) { out.insert(0, std::to_string(v)); }

}  // namespace

std::string formatDuration(Duration d) {
  const int64_t n = d.count();
  uint64_t u = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1'000'000'000) {
    int prec = 0;
    if (u == 0) return "0s";
    if (u < 1'000) {
      out = "ns";
    } else if (u < 1'000'000) {
      prec = 3;
      out = "\u00b5s";
    } else {
      prec = 6;
      out = "ms";
    }
    u = prependFraction(out, u, prec);
    prependInt(out, u);
  } else {
    out = "s";
    u = prependFraction(out, u, 9);
    prependInt(out, u % 60);
    u /= 60;
    if (u > 0) {
      out.insert(out.begin(), 'm');
      prependInt(out, u % 60);
      u /= 60;
      if (u > 0) {
        out.insert(out.begin(), 'h');
        prependInt(out, u);
      }
    }
  }
  if (n < 0) out.insert(out.begin(), '-');
  return out;
}

}  // namespace kavra
