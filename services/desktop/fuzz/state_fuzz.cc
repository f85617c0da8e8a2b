// The folder state file reader: it never fails, keeps whatever it can,
// reads every input exactly as the whole-text DOM reader does, whatever
// the pieces it gets the text in, and what it writes back reads back to
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "sync/store/config_files.h"
#include "sync/store/config_json.h"
#include "sync/store/state_reader.h"
#include "testing/state_reference.h"

using kavra::fuzz::check;

namespace {

bool same(const kavra::FolderState& a, const kavra::FolderState& b) {
  return a.Files == b.Files && a.Digest == b.Digest && a.Note == b.Note && a.Retry == b.Retry &&
         a.SentAt == b.SentAt && a.SentAt.offset == b.SentAt.offset && a.LastRun == b.LastRun &&
         a.LastRun.offset == b.LastRun.offset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = kavra::fuzz::scratchDir() + "/state-x.json";
  std::string input(reinterpret_cast<const char*>(data), size);
  kavra::fuzz::putFile(path, input);

  kavra::FolderState first = kavra::loadState(path);
  const kavra::FolderState reference = kavra::decodeStateText(input);
  check(same(first, reference), "the file reads unlike the DOM reader reads it");
  for (size_t piece : {size_t{1}, 2 + size % 13}) {
    check(same(kavra::readStateText(input, piece), reference),
          "pieces of " + std::to_string(piece) + " read unlike the DOM reader");
  }

  std::string encoded = kavra::encodeState(first);
  kavra::fuzz::putFile(path, encoded);
  kavra::FolderState second = kavra::loadState(path);
  check(kavra::encodeState(second) == encoded, "own output does not read back:\n" + encoded);
  check(second.Files == first.Files, "files changed on the way back");
  check(second.LastRun == first.LastRun && second.SentAt == first.SentAt,
        "times changed on the way back:\n" + encoded);
  return 0;
}
