#include "terminal/flags.h"

#include <gtest/gtest.h>

#include <limits>

namespace kavra {
namespace {

using namespace std::chrono_literals;

TEST(ParseDuration, ReadsGoDurationTexts) {
  struct Case {
    const char* in;
    int64_t want;
  };
  const Case cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"5s", 5'000'000'000},
      {"30s", 30'000'000'000},
      {"1478s", 1'478'000'000'000},
      {"-5s", -5'000'000'000},
      {"+5s", 5'000'000'000},
      {"-0s", 0},
      {"5.0s", 5'000'000'000},
      {"5.6s", 5'600'000'000},
      {"5.s", 5'000'000'000},
      {".5s", 500'000'000},
      {"1.0s", 1'000'000'000},
      {"1.00s", 1'000'000'000},
      {"1.004s", 1'004'000'000},
      {"1.0040s", 1'004'000'000},
      {"100.00100s", 100'001'000'000},
      {"10ns", 10},
      {"11us", 11'000},
      {"12\u00b5s", 12'000},
      {"12\u03bcs", 12'000},
      {"13ms", 13'000'000},
      {"14s", 14'000'000'000},
      {"15m", 900'000'000'000},
      {"16h", 57'600'000'000'000},
      {"3h30m", 12'600'000'000'000},
      {"1h30m", 5'400'000'000'000},
      {"1.5h", 5'400'000'000'000},
      {"10.5s4m", 250'500'000'000},
      {"-2m3.4s", -123'400'000'000},
      {"1h2m3s4ms5us6ns", 3'723'004'005'006},
      {"39h9m14.425s", 140'954'425'000'000},
      {"52763797000ns", 52'763'797'000},
      {"0.3333333333333333333h", 1'200'000'000'000},
      {"9007199254740993ns", 9'007'199'254'740'993},
      {"9223372036854775807ns", std::numeric_limits<int64_t>::max()},
      {"9223372036854775.807us", std::numeric_limits<int64_t>::max()},
      {"9223372036s854ms775us807ns", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775.808us", std::numeric_limits<int64_t>::min()},
      {"-2562047.788015215h", -9'223'372'036'854'774'000},
      {"0.100000000000000000000h", 360'000'000'000},
      {"0.830103483285477580700h", 2'988'372'539'827},
  };
  for (const auto& c : cases) {
    auto d = parseDuration(c.in);
    EXPECT_FALSE(d.err) << c.in << ": " << d.err.text();
    EXPECT_EQ(d.value.count(), c.want) << c.in;
  }
}

TEST(ParseDuration, RejectsWhatGoRejects) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", "time: invalid duration \"\""},
      {"3", "time: missing unit in duration \"3\""},
      {"30", "time: missing unit in duration \"30\""},
      {"-", "time: invalid duration \"-\""},
      {"s", "time: invalid duration \"s\""},
      {".", "time: invalid duration \".\""},
      {"-.", "time: invalid duration \"-.\""},
      {".s", "time: invalid duration \".s\""},
      {"+.s", "time: invalid duration \"+.s\""},
      {"1d", "time: unknown unit \"d\" in duration \"1d\""},
      {"30s ", "time: unknown unit \"s \" in duration \"30s \""},
      {" 30s", "time: invalid duration \" 30s\""},
      {"1.5", "time: missing unit in duration \"1.5\""},
      {"3000000h", "time: invalid duration \"3000000h\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"9223372036854775.808us", "time: invalid duration \"9223372036854775.808us\""},
      {"9223372036854ms775us808ns", "time: invalid duration \"9223372036854ms775us808ns\""},
      {"-9223372036854775809ns", "time: invalid duration \"-9223372036854775809ns\""},
      {"1S", "time: unknown unit \"S\" in duration \"1S\""},
  };
  for (const auto& c : cases) {
    auto d = parseDuration(c.in);
    ASSERT_TRUE(d.err) << c.in;
    EXPECT_EQ(d.err.text(), c.want);
  }
}

TEST(FormatDuration, WritesGoDurationTexts) {
  struct Case {
    int64_t ns;
    const char* want;
  };
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1'100, "1.1\u00b5s"},
      {2'200'000, "2.2ms"},
      {3'300'000'000, "3.3s"},
      {30'000'000'000, "30s"},
      {-30'000'000'000, "-30s"},
      {600'000'000'000, "10m0s"},
      {90'000'000'000, "1m30s"},
      {4'000'000'000'000, "1h6m40s"},
      {3'600'000'000'000, "1h0m0s"},
      {5'000'000'001, "5.000000001s"},
      {-1'000, "-1\u00b5s"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDuration(Duration(c.ns)), c.want) << c.ns;
    auto back = parseDuration(c.want);
    EXPECT_FALSE(back.err) << c.want;
    EXPECT_EQ(back.value.count(), c.ns) << c.want;
  }
}

// A flag set like the entry's: config, a text, a boolean and a duration.
struct Fixture {
  std::string output;
  FlagSet set{"run", [this](std::string_view s) { output.append(s); }};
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

TEST(FlagSet, AcceptsEveryArgumentForm) {
  struct Case {
    std::vector<std::string> args;
    std::string config, folder;
    bool hidden;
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
    ASSERT_FALSE(f.set.parse(c.args));
    EXPECT_EQ(*f.config, c.config);
    EXPECT_EQ(*f.folder, c.folder);
    EXPECT_EQ(*f.hidden, c.hidden);
    EXPECT_EQ(*f.interval, std::chrono::seconds(c.intervalSeconds));
    EXPECT_EQ(f.set.args(), c.rest);
    EXPECT_EQ(f.output, "");
  }
}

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
    EXPECT_FALSE(errorIs(err, errHelp()));
    EXPECT_EQ(err.text(), c.complaint);
    EXPECT_EQ(f.output, c.complaint + "\n" + kListing);
  }
}

TEST(FlagSet, HelpPrintsTheListingOnly) {
  for (const char* h : {"-h", "--h", "-help", "--help", "-help=x", "-h=1"}) {
    SCOPED_TRACE(h);
    Fixture f;
    Error err = f.set.parse({"-config", "x", h, "-nope"});
    EXPECT_TRUE(errorIs(err, errHelp()));
    EXPECT_EQ(f.output, kListing);
  }
}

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
