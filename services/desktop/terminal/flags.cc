// Flag parsing and the flag listing.
#include "terminal/flags.h"

#include <unistd.h>

#include <cstdint>

#include "base/files.h"
#include "base/translate.h"

namespace kavra {

// --- Flag sets ---------------------------------------------------------------

const Error& errHelp() {
  // Built on the first call and then shared, so each caller gets a reference to the same object
  // for the rest of the run.
  static const Error kHelp = newError("flag: help requested");
  return kHelp;
}

FlagSet::FlagSet(std::string name, Output output)
    : name_(std::move(name)), output_(std::move(output)) {}

// Each Flag lives in its own heap allocation, so the pointers handed out by String, Bool and the
// others stay good as more flags are added. Defining the same name again replaces the Flag and
// leaves earlier pointers to it dangling.
FlagSet::Flag& FlagSet::define(const std::string& name, const std::string& usage,
                               std::string defValue,
                               std::variant<std::string, bool, Duration> value) {
  auto& slot = flags_[name];
  slot = std::make_unique<Flag>(Flag{name, usage, std::move(defValue), std::move(value)});
  return *slot;
}

std::string* FlagSet::String(const std::string& name, const std::string& value,
                             const std::string& usage) {
  // The value goes in twice: once as the default text that printUsage shows, once as the live
  // value that parsing overwrites.
  return &std::get<std::string>(define(name, usage, value, value).value);
}

bool* FlagSet::Bool(const std::string& name, bool value, const std::string& usage) {
  return &std::get<bool>(define(name, usage, value ? "true" : "false", value).value);
}

Duration* FlagSet::DurationFlag(const std::string& name, Duration value, const std::string& usage) {
  return &std::get<Duration>(define(name, usage, formatDuration(value), value).value);
}

Duration* FlagSet::DaysFlag(const std::string& name, Duration value, const std::string& usage) {
  Flag& f = define(name, usage, formatDuration(value), value);
  // Changes only how parseOne reads a given value. The default is still listed in the plain
  // duration form.
  f.days = true;
  return &std::get<Duration>(f.value);
}

// Reads a leading count of days marked d or g, then hands the rest to parseDuration: "2d12h" is 48
// hours plus 12, so 60 hours. Text without such a start, like "90m", goes to parseDuration whole.
Expected<Duration> parseDurationDays(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == 0 || i > 6 || i >= text.size() || (text[i] != 'd' && text[i] != 'g')) {
    return parseDuration(text);
  }
  int64_t days = std::stoll(std::string(text.substr(0, i)));
  Duration span = std::chrono::hours(24 * days);
  std::string_view rest = text.substr(i + 1);
  if (rest.empty()) return {span, {}};
  auto more = parseDuration(rest);
  // A sign is refused after the days, since "2d-1h" would otherwise subtract.
  if (more.err || more.value.count() < 0) {
    return {{}, newError("time: invalid duration " + quote(text))};
  }
  // Compares against the room left, because adding first could overflow before the test.
  if (more.value > Duration::max() - span) {
    return {{}, newError("time: invalid duration " + quote(text))};
  }
  return {span + more.value, {}};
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
  // Our own words' texts, in the chosen language; a text without a
  // translation stays as it is.
  auto said = [this](const std::string& text) { return translated_ ? tr(text) : text; };
  if (turkish_) out = goFormat(said("kavra-desktop %s seçenekleri:"), {name_}) + "\n";
  for (const auto& [name, flag] : flags_) {
    std::string line = "  -" + name;
    std::string typeName;
    bool isZero = false;
    if (std::holds_alternative<std::string>(flag->value)) {
      typeName = turkish_ ? said("metin") : "string";
      isZero = flag->defValue.empty();
    } else if (std::holds_alternative<Duration>(flag->value)) {
      typeName = turkish_ ? said("süre") : "duration";
      isZero = flag->defValue == "0s";
    } else {
      // A default that is empty, zero or false is not printed. The test is on the default's text,
      // so it holds even after parsing has changed the value.
      isZero = flag->defValue == "false";
    }
    if (!typeName.empty()) line += " " + typeName;
    // A one-letter boolean keeps its help text on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    // Line breaks in a usage text get the same indent as its first line.
    for (char c : said(flag->usage))
      line += c == '\n' ? std::string("\n    \t") : std::string(1, c);
    if (!isZero) {
      bool text = std::holds_alternative<std::string>(flag->value);
      line += (turkish_ ? " " + said("(varsayılan") + " " : " (default ") +
              (text ? quote(flag->defValue) : flag->defValue) + ")";
    }
    out += line + "\n";
  }
  write(out);
}

// The complaint and the listing are already written when the caller receives the error, which
// carries the same message.
Error FlagSet::fail(std::string message) {
  write(message + "\n");
  printUsage();
  return newError(std::move(message));
}

namespace {

// Only these spellings count; "yes" or "tRue" is an error.
Expected<bool> parseBool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "True" || s == "TRUE")
    return {true, {}};
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "False" || s == "FALSE")
    return {false, {}};
  return {false, newError("parse error")};
}

}  // namespace

// Takes one flag off the front of args_. `more` is true only when a flag was stored and another
// may follow. False without an error means the flags have ended and args_ holds the remaining
// arguments.
Error FlagSet::parseOne(bool& more) {
  more = false;
  if (args_.empty()) return {};
  const std::string s = args_.front();
  // A lone "-" or a word without a dash ends the flags and stays in args_, so flags written after
  // it are not read.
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
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return fail(turkish_ ? goFormat(tr("seçenek anlaşılmadı: %s"), {s}) : "bad flag syntax: " + s);
  }
  args_.erase(args_.begin());

  bool hasValue = false;
  std::string value;
  // Splits at the first equals sign, so "-filter=a=b" gives the value "a=b". hasValue tells
  // "-filter=", an empty value, from "-filter", which still needs one.
  if (size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    hasValue = true;
    name.resize(eq);
  }
  auto it = flags_.find(name);
  if (it == flags_.end()) {
    // Reached only when the set has no flag of that name, so a set may define its own "h". Asking
    // for help prints the listing without a complaint.
    if (name == "help" || name == "h") {
      printUsage();
      return errHelp();
    }
    return fail(turkish_ ? goFormat(tr("böyle bir seçenek yok: -%s"), {name})
                         : "flag provided but not defined: -" + name);
  }
  Flag& flag = *it->second;
  // A switch never takes the next argument: "-json false" turns it on and leaves "false" behind as
  // a plain argument, while "-json=false" turns it off.
  if (bool* b = std::get_if<bool>(&flag.value)) {
    if (!hasValue) {
      *b = true;
    } else {
      auto v = parseBool(value);
      if (v.err && turkish_) {
        return fail(goFormat(tr("-%s için geçersiz değer %s: true ya da false olmalı"),
                             {name, quote(value)}));
      }
      if (v.err)
        return fail("invalid boolean value " + quote(value) + " for -" + name + ": parse error");
      *b = v.value;
    }
    more = true;
    return {};
  }
  // The next argument is taken whatever it looks like, so "-folder -json" sets the folder to
  // "-json".
  if (!hasValue && !args_.empty()) {
    value = args_.front();
    args_.erase(args_.begin());
    hasValue = true;
  }
  if (!hasValue) {
    return fail(turkish_ ? goFormat(tr("-%s seçeneği bir değer ister"), {name})
                         : "flag needs an argument: -" + name);
  }
  if (std::string* text = std::get_if<std::string>(&flag.value)) {
    *text = value;
  } else {
    // The result is stored only after both error checks, so a rejected duration leaves the earlier
    // value in place.
    auto d = flag.days ? parseDurationDays(value) : parseDuration(value);
    if (d.err && turkish_) {
      return fail(goFormat(flag.days ? tr("-%s için süre anlaşılmadı: %s (ör. 90m, 2h, 1h30m, 2d "
                                          "ya da 2g: gün)")
                                     : tr("-%s için süre anlaşılmadı: %s (ör. 90m, 2h, 1h30m)"),
                           {name, quote(value)}));
    }
    if (d.err)
      return fail("invalid value " + quote(value) + " for flag -" + name + ": parse error");
    std::get<Duration>(flag.value) = d.value;
  }
  more = true;
  return {};
}

// Works on a copy of the arguments. A flag given twice keeps its last value, and flags read before
// an error keep what they were set to.
Error FlagSet::parse(const std::vector<std::string>& args) {
  args_ = args;
  for (;;) {
    bool more = false;
    if (Error err = parseOne(more)) return err;
    if (!more) return {};
  }
}

}  // namespace kavra
