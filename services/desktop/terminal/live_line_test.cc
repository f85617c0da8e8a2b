// The live line's text: the file being sent, shortened in the middle when
// the terminal is narrow, and never past its width.
#include "terminal/live_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/utf8.h"

namespace kavra {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

size_t chars(const std::string& s) {
  size_t n = 0;
  for (size_t at = 0; at < s.size(); ++n) {
    at += std::max<size_t>(1, decodeRune(std::string_view(s).substr(at)).second);
  }
  return n;
}

TEST(LiveText, NamesTheFileBeingSentShortenedInTheMiddleToTheWidth) {
  ProgressSnapshot s;
  s.phase = Phase::Uploading;
  s.folderName = "Muhasebe";
  s.current = "Banka/2025/Ocak/çok uzun bir banka ekstresi dosyası.pdf";
  s.sendFiles = 1;
  s.sendFilesTotal = 3;
  EXPECT_THAT(liveText(s, 200), EndsWith(" · " + s.current));
  for (size_t width : {60, 70, 80}) {
    const std::string text = liveText(s, width);
    EXPECT_LT(chars(text), width);
    EXPECT_THAT(text, HasSubstr(" · Banka/"));
    EXPECT_THAT(text, HasSubstr("…"));
    EXPECT_THAT(text, EndsWith(".pdf"));
  }
  // Too narrow for a useful name: none at all.
  EXPECT_THAT(liveText(s, 30), Not(HasSubstr("Banka")));
  // A name cannot move the cursor or change the terminal.
  s.current = "a\x1b[2Jb.pdf";
  EXPECT_THAT(liveText(s, 200), Not(HasSubstr("\x1b")));
}

}  // namespace
}  // namespace kavra
