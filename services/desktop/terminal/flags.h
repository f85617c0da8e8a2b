// Command-line flag sets with the argument forms, messages and listing of Go's flag package.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/errors.h"
#include "base/timeutil.h"

namespace kavra {

// The error a flag set returns when -h or -help was asked for.
const Error& errHelp();

// A named set of text, boolean and duration flags. Parsing accepts -name and
// --name, "-name=value" and "-name value" (booleans only bare or joined),
// and stops at the first argument that is not a flag or after "--".
class FlagSet {
 public:
  using Output = std::function<void(std::string_view)>;

  // `output` receives complaints and the listing; absent: standard error.
  explicit FlagSet(std::string name, Output output = {});
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each returns where the value lives; valid as long as the set.
  std::string* String(const std::string& name, const std::string& value, const std::string& usage);
  bool* Bool(const std::string& name, bool value, const std::string& usage);
  Duration* DurationFlag(const std::string& name, Duration value, const std::string& usage);
  // A duration that also takes whole days in front: "2d" or "2g", "1d12h".
  Duration* DaysFlag(const std::string& name, Duration value, const std::string& usage);

  // The complaints and the listing in Turkish (the words of our own that
  // are not the Go-style ones kept by the older subcommands).
  void setTurkish() { turkish_ = true; }
  // The listing's flag texts in the chosen language (base/translate.h):
  // for the words of our own, whose listing no one else has fixed.
  void setTranslated() { translated_ = true; }

  // Parses `args` (the arguments after the subcommand word). On a bad flag
  // the complaint and the listing have been written, and the complaint is
  // returned; for -h or -help the listing has been written and errHelp()
  // returned.
  Error parse(const std::vector<std::string>& args);

  // The arguments left after parsing.
  const std::vector<std::string>& args() const { return args_; }
  const std::string& name() const { return name_; }

  // "Usage of <name>:" and every flag in name order with its help text and
  // its default when that is not the zero value.
  void printUsage() const;

 private:
  struct Flag {
    std::string name;
    std::string usage;
    std::string defValue;  // the default as text
    std::variant<std::string, bool, Duration> value;
    bool days = false;  // a duration that takes days
  };

  Flag& define(const std::string& name, const std::string& usage, std::string defValue,
               std::variant<std::string, bool, Duration> value);
  Error parseOne(bool& more);
  Error fail(std::string message);
  void write(std::string_view text) const;

  std::string name_;
  Output output_;
  std::map<std::string, std::unique_ptr<Flag>> flags_;  // by name: the listing's order
  std::vector<std::string> args_;
  bool turkish_ = false;
  bool translated_ = false;
};

// A duration with whole days allowed in front ("2d", "2g", "1d12h"), else
// as parseDuration.
Expected<Duration> parseDurationDays(std::string_view text);

}  // namespace kavra
