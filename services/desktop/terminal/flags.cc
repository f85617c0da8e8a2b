// Flag parsing, the flag listing, and duration texts.
#include "terminal/flags.h"

#include <unistd.h>

#include <cstdint>

#include "base/files.h"

namespace kavra {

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

// --- Flag sets ---------------------------------------------------------------

const Error& errHelp() {
  static const Error kHelp = newError("flag: help requested");
  return kHelp;
}

FlagSet::FlagSet(std::string name, Output output)
    : name_(std::move(name)), output_(std::move(output)) {}

FlagSet::Flag& FlagSet::define(const std::string& name, const std::string& usage,
                               std::string defValue,
                               std::variant<std::string, bool, Duration> value) {
  auto& slot = flags_[name];
  slot = std::make_unique<Flag>(Flag{name, usage, std::move(defValue), std::move(value)});
  return *slot;
}

std::string* FlagSet::String(const std::string& name, const std::string& value,
                             const std::string& usage) {
  return &std::get<std::string>(define(name, usage, value, value).value);
}

bool* FlagSet::Bool(const std::string& name, bool value, const std::string& usage) {
  return &std::get<bool>(define(name, usage, value ? "true" : "false", value).value);
}

Duration* FlagSet::DurationFlag(const std::string& name, Duration value, const std::string& usage) {
  return &std::get<Duration>(define(name, usage, formatDuration(value), value).value);
}

void FlagSet::write(std::string_view text) const {
  if (output_) {
    output_(text);
    return;
  }
  (void)writeAll(STDERR_FILENO, text, "stderr");
}

void FlagSet::printUsage() const {
  std::string out = name_.empty() ? "Usage:\n" : "Usage of " + name_ + ":\n";
  for (const auto& [name, flag] : flags_) {
    std::string line = "  -" + name;
    std::string typeName;
    bool isZero = false;
    if (std::holds_alternative<std::string>(flag->value)) {
      typeName = "string";
      isZero = flag->defValue.empty();
    } else if (std::holds_alternative<Duration>(flag->value)) {
      typeName = "duration";
      isZero = flag->defValue == "0s";
    } else {
      isZero = flag->defValue == "false";
    }
    if (!typeName.empty()) line += " " + typeName;
    // A one-letter boolean keeps its help text on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : flag->usage) line += c == '\n' ? std::string("\n    \t") : std::string(1, c);
    if (!isZero) {
      bool text = std::holds_alternative<std::string>(flag->value);
      line += " (default " + (text ? quote(flag->defValue) : flag->defValue) + ")";
    }
    out += line + "\n";
  }
  write(out);
}

Error FlagSet::fail(std::string message) {
  write(message + "\n");
  printUsage();
  return newError(std::move(message));
}

namespace {

Expected<bool> parseBool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "True" || s == "TRUE")
    return {true, {}};
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "False" || s == "FALSE")
    return {false, {}};
  return {false, newError("parse error")};
}

}  // namespace

Error FlagSet::parseOne(bool& more) {
  more = false;
  if (args_.empty()) return {};
  const std::string s = args_.front();
  if (s.size() < 2 || s[0] != '-') return {};
  size_t dashes = 1;
  if (s[1] == '-') {
    dashes = 2;
    if (s.size() == 2) {  // "--" ends the flags
      args_.erase(args_.begin());
      return {};
    }
  }
  std::string name = s.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
  args_.erase(args_.begin());

  bool hasValue = false;
  std::string value;
  if (size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    hasValue = true;
    name.resize(eq);
  }
  auto it = flags_.find(name);
  if (it == flags_.end()) {
    if (name == "help" || name == "h") {
      printUsage();
      return errHelp();
    }
    return fail("flag provided but not defined: -" + name);
  }
  Flag& flag = *it->second;
  if (bool* b = std::get_if<bool>(&flag.value)) {
    if (!hasValue) {
      *b = true;
    } else {
      auto v = parseBool(value);
      if (v.err)
        return fail("invalid boolean value " + quote(value) + " for -" + name + ": parse error");
      *b = v.value;
    }
    more = true;
    return {};
  }
  if (!hasValue && !args_.empty()) {
    value = args_.front();
    args_.erase(args_.begin());
    hasValue = true;
  }
  if (!hasValue) return fail("flag needs an argument: -" + name);
  if (std::string* text = std::get_if<std::string>(&flag.value)) {
    *text = value;
  } else {
    auto d = parseDuration(value);
    if (d.err)
      return fail("invalid value " + quote(value) + " for flag -" + name + ": parse error");
    std::get<Duration>(flag.value) = d.value;
  }
  more = true;
  return {};
}

Error FlagSet::parse(const std::vector<std::string>& args) {
  args_ = args;
  for (;;) {
    bool more = false;
    if (Error err = parseOne(more)) return err;
    if (!more) return {};
  }
}

}  // namespace kavra
