/*
 * Pins down what FlagSet accepts, what it complains about and how its listing reads, down to the
 * exact bytes. The table tests build a fresh Fixture for each row, because the flag values live
 * inside the set and would carry over from one row to the next. Results are read through the
 * pointers handed out when the flags were defined, and the set's output is caught in a string, so
 * that silence on success can be checked as well as text on failure.
 */
#include "terminal/flags.h"

#include <gtest/gtest.h>

#include <limits>

#include "testing/error_matchers.h"

namespace kavra {
namespace {

using namespace std::chrono_literals;

// A flag set like the entry's: config, a text, a boolean and a duration.
struct Fixture {
  // Must stay ahead of `set`, whose callback appends here through `this`; the pointers below in
  // turn need `set` built first. FlagSet cannot be copied, so neither can a Fixture, and the
  // captured `this` stays valid.
  std::string output;
  FlagSet set{"run", [this](std::string_view s) { output.append(s); }};
  // A default that is not empty lets the table tell "-config=", which sets an empty text, from a
  // flag left alone.
  std::string* config = set.String("config", "/home/u/.config/Kavra/desktop.json", "ayar dosyası");
  std::string* folder = set.String("folder", "", "izlenecek klasör");
  bool* hidden = set.Bool("hidden", false, "pencereyi göstermeden başlat");
  Duration* interval = set.DurationFlag("interval", 30s, "klasörlerin taranma aralığı");
};

const char* const kListing =
    "Usage of run:\n"
    "  -config string\n"
    "    \tayar dosyası (default \"/home/u/.config/Kavra/desktop.json\")\n"
    "  -folder string\n"
    "    \tizlenecek klasör\n"
    "  -hidden\n"
    "    \tpencereyi göstermeden başlat\n"
    "  -interval duration\n"
    "    \tklasörlerin taranma aralığı (default 30s)\n";

// Values and leftover arguments are checked together, as the point where parsing stops decides
// both. A lone "-" is an ordinary argument and stays in the rest, while "--" is dropped from it. A
// text flag takes whatever follows, even "-folder", and a repeated flag keeps its last value.
TEST(FlagSet, AcceptsEveryArgumentForm) {
  struct Case {
    std::vector<std::string> args;
    std::string config, folder;
    bool hidden;
    // Signed, since "-1s" is a valid value even though it starts with a dash; "1h30m" is 5400
    // here.
    int64_t intervalSeconds;
    std::vector<std::string> rest;
  };
  const std::string def = "/home/u/.config/Kavra/desktop.json";
  const Case cases[] = {
      {{}, def, "", false, 30, {}},
      {{"-config", "a.json"}, "a.json", "", false, 30, {}},
      {{"--config", "a.json"}, "a.json", "", false, 30, {}},
      {{"-config=a.json"}, "a.json", "", false, 30, {}},
      {{"--config=a=b.json"}, "a=b.json", "", false, 30, {}},
      {{"-config="}, "", "", false, 30, {}},
      {{"-config", ""}, "", "", false, 30, {}},
      {{"-config", "-folder"}, "-folder", "", false, 30, {}},
      {{"-hidden"}, def, "", true, 30, {}},
      {{"--hidden"}, def, "", true, 30, {}},
      {{"-hidden=true", "-hidden=0"}, def, "", false, 30, {}},
      {{"-hidden=T"}, def, "", true, 30, {}},
      {{"-hidden=FALSE"}, def, "", false, 30, {}},
      // A separate value is never a boolean's: parsing stops at it.
      {{"-hidden", "false", "-config", "x"}, def, "", true, 30, {"false", "-config", "x"}},
      {{"-interval", "5m"}, def, "", false, 300, {}},
      {{"--interval=1h30m"}, def, "", false, 5400, {}},
      {{"-interval=0"}, def, "", false, 0, {}},
      {{"-interval", "-1s"}, def, "", false, -1, {}},
      {{"stray", "--config", "x"}, def, "", false, 30, {"stray", "--config", "x"}},
      {{"--", "--config", "x"}, def, "", false, 30, {"--config", "x"}},
      {{"-config", "x", "--", "-hidden"}, "x", "", false, 30, {"-hidden"}},
      {{"-", "-hidden"}, def, "", false, 30, {"-", "-hidden"}},
      {{"-folder", "d", "-config", "c", "rest"}, "c", "d", false, 30, {"rest"}},
      {{"-config", "a", "-config", "b"}, "b", "", false, 30, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Fixture f;
    ASSERT_OK(f.set.parse(c.args));
    EXPECT_EQ(*f.config, c.config);
    EXPECT_EQ(*f.folder, c.folder);
    EXPECT_EQ(*f.hidden, c.hidden);
    EXPECT_EQ(*f.interval, std::chrono::seconds(c.intervalSeconds));
    EXPECT_EQ(f.set.args(), c.rest);
    EXPECT_EQ(f.output, "");
  }
}

// Complaints about a known or unknown name show it with one dash however it was typed, so
// "--nope=1" is reported as -nope; syntax complaints quote the argument whole. A bare "30" fails
// for want of a unit, though "0" is accepted above.
TEST(FlagSet, RejectsBadFlagsWithOneLineAndTheListing) {
  struct Case {
    std::vector<std::string> args;
    std::string complaint;
  };
  const Case cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-Config", "x"}, "flag provided but not defined: -Config"},
      {{"-config"}, "flag needs an argument: -config"},
      {{"--interval"}, "flag needs an argument: -interval"},
      {{"-interval", "30"}, "invalid value \"30\" for flag -interval: parse error"},
      {{"-interval=soon"}, "invalid value \"soon\" for flag -interval: parse error"},
      {{"-hidden=yes"}, "invalid boolean value \"yes\" for -hidden: parse error"},
      {{"-hidden="}, "invalid boolean value \"\" for -hidden: parse error"},
      {{"---config"}, "bad flag syntax: ---config"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Fixture f;
    Error err = f.set.parse(c.args);
    ASSERT_TRUE(err);
    // Callers tell the two apart: proxyWord returns 0 for errHelp() and 2 for any other parse
    // error.
    EXPECT_FALSE(errorIs(err, errHelp()));
    EXPECT_EQ(err.text(), c.complaint);
    EXPECT_EQ(f.output, c.complaint + "\n" + kListing);
  }
}

// Parsing has to end at the help flag: the undefined -nope after it must draw no complaint, and a
// value joined to the flag changes nothing.
TEST(FlagSet, HelpPrintsTheListingOnly) {
  for (const char* h : {"-h", "--h", "-help", "--help", "-help=x", "-h=1"}) {
    SCOPED_TRACE(h);
    Fixture f;
    Error err = f.set.parse({"-config", "x", h, "-nope"});
    EXPECT_TRUE(errorIs(err, errHelp()));
    EXPECT_EQ(f.output, kListing);
  }
}

// The flags are defined out of name order to prove the sorting. Also covered: a quote escaped
// inside a default, a second usage line indented like the first, and the one-letter boolean whose
// text shares its line.
TEST(FlagSet, ListingShowsTypesAndOnlyNonZeroDefaults) {
  std::string out;
  FlagSet set("window", [&](std::string_view s) { out.append(s); });
  set.String("config", "q\"uote", "ayar dosyası");
  set.Bool("on", true, "açık");
  set.Bool("x", false, "kısa");
  set.DurationFlag("wait", Duration(0), "bekle");
  set.String("multi", "", "bir\niki");
  set.printUsage();
  EXPECT_EQ(out,
            "Usage of window:\n"
            "  -config string\n"
            "    \tayar dosyası (default \"q\\\"uote\")\n"
            "  -multi string\n"
            "    \tbir\n"
            "    \tiki\n"
            "  -on\n"
            "    \taçık (default true)\n"
            "  -wait duration\n"
            "    \tbekle\n"
            "  -x\tkısa\n");
}

}  // namespace
}  // namespace kavra
