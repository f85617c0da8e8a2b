#include "base/visible.h"

#include <gtest/gtest.h>

namespace kavra {
namespace {

TEST(VisibleControls, WritesControlsOutAndKeepsEveryOtherByte) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"Demo A.Ş. · İğdır ÇÖÜ ğüşıö", "Demo A.Ş. · İğdır ÇÖÜ ğüşıö"},
      {"\x1b]0;başlık\x07\x1b[31mkırmızı\x1b[0m", "\\x1b]0;başlık\\x07\\x1b[31mkırmızı\\x1b[0m"},
      {"iki\nsatır\r\tson\x7f", "iki\\x0asatır\\x0d\\x09son\\x7f"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      // C1 controls, the 8-bit CSI among them; U+00A0 and later are printable.
      {"\xc2\x9b"
       "31m \xc2\x85 \xc2\xa0 \xc2\xbf",
       "\\u009b31m \\u0085 \xc2\xa0 \xc2\xbf"},
      // Not UTF-8 at all: kept as it is, only the control among it changes.
      {"\xde\xff\x1b", "\xde\xff\\x1b"},
      {"\\x1b stays", "\\x1b stays"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(visibleControls(c.in), c.want);
  }
}

}  // namespace
}  // namespace kavra
