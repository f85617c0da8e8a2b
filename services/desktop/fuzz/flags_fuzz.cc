// The flag parser and the duration parser. Arguments are the input split at
// NUL bytes. A duration that parses is written back by formatDuration into a
// text that parses to the same value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "terminal/flags.h"

using kavra::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string cur;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(cur);

  for (const std::string& a : args) {
    auto d = kavra::parseDuration(a);
    if (d.err) continue;
    std::string text = kavra::formatDuration(d.value);
    auto back = kavra::parseDuration(text);
    check(back.err.ok(), "formatDuration wrote what parseDuration refuses: " + text);
    check(back.value == d.value, "duration changed on the way back: " + a + " -> " + text);
  }

  std::string out;
  kavra::FlagSet set("run", [&out](std::string_view s) { out.append(s); });
  std::string* config = set.String("config", "/tmp/desktop.json", "ayar dosyası");
  kavra::Duration* interval = set.DurationFlag("interval", std::chrono::seconds(30), "aralık");
  bool* hidden = set.Bool("hidden", false, "pencereyi göstermeden başlat");
  (void)set.String("code", "", "kod");
  kavra::Error err = set.parse(args);
  if (err) {
    check(!out.empty(), "a refusal without a complaint or listing");
  } else {
    check(set.args().size() <= args.size(), "more arguments left than given");
  }
  (void)config;
  (void)interval;
  (void)hidden;
  return 0;
}
