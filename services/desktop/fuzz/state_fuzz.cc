// The folder state file reader: it never fails, keeps whatever it can, and
// what it writes back reads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "sync/config.h"

using kavra::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = kavra::fuzz::scratchDir() + "/state-x.json";
  std::string input(reinterpret_cast<const char*>(data), size);
  kavra::fuzz::putFile(path, input);

  kavra::FolderState first = kavra::loadState(path);
  std::string encoded = kavra::encodeState(first);
  kavra::fuzz::putFile(path, encoded);
  kavra::FolderState second = kavra::loadState(path);
  check(kavra::encodeState(second) == encoded, "own output does not read back:\n" + encoded);
  check(second.Files == first.Files, "files changed on the way back");
  check(second.LastRun == first.LastRun && second.SentAt == first.SentAt,
        "times changed on the way back:\n" + encoded);
  return 0;
}
