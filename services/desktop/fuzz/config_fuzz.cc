// The configuration file reader: any bytes in desktop.json either load or
// fail with an error, and whatever loads is written back in a form that
// reads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "sync/store/config_files.h"

using kavra::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = kavra::fuzz::scratchDir() + "/desktop.json";
  std::string input(reinterpret_cast<const char*>(data), size);
  kavra::fuzz::putFile(path, input);

  auto first = kavra::loadConfig(path);
  if (first.err) {
    check(!first.err.text().empty(), "an error without text");
    return 0;
  }
  std::string encoded = kavra::encodeConfig(first.value);
  kavra::fuzz::putFile(path, encoded);
  auto second = kavra::loadConfig(path);
  check(second.err.ok(), "own output does not load: " + second.err.text() + "\n" + encoded);
  check(kavra::encodeConfig(second.value) == encoded, "own output does not read back:\n" + encoded);
  check(second.value.folders() == first.value.folders(), "folders changed on the way back");
  return 0;
}
