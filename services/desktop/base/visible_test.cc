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

TEST(TerminalText, WritesOutEveryControlABidiOverrideAndStrayBytes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"Muhasebe 2025/Ocak.pdf", "Muhasebe 2025/Ocak.pdf"},
      {"Demo A.Ş. · İğdır ÇÖÜ ğüşıö", "Demo A.Ş. · İğdır ÇÖÜ ğüşıö"},
      {"\x1b[2J\a\n\t\x7f", "\\x1b[2J\\x07\\x0a\\x09\\x7f"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      // C1: the 8-bit CSI and OSC, NEL; U+00A0 is printable.
      {"\u009b31m \u009d0;x \u0085 \u00a0", "\\u009b31m \\u009d0;x \\u0085 \u00a0"},
      // Bidirectional controls: embeddings and overrides, isolates, marks.
      {"fatura\u202egdp.exe", "fatura\\u202egdp.exe"},
      {"\u202a\u202b\u202c\u202d \u2066\u2067\u2068\u2069 \u200e\u200f\u061c",
       "\\u202a\\u202b\\u202c\\u202d \\u2066\\u2067\\u2068\\u2069 \\u200e\\u200f\\u061c"},
      // Neighbours of the bidi controls stay: zero-width joiner, U+2028.
      {"\u200d\u2070", "\u200d\u2070"},
      // Not UTF-8: each stray byte written out (0x9b alone is CSI on an 8-bit terminal).
      {"\xde \x9b\xff caf\xe9", "\\xde \\x9b\\xff caf\\xe9"},
      {"\\x1b stays", "\\x1b stays"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(terminalText(c.in), c.want);
  }
}

TEST(TerminalJson, EscapesTheSameCharactersAsJsonEscapes) {
  EXPECT_EQ(terminalJson("{\"a\":\"x\"}"), "{\"a\":\"x\"}");
  EXPECT_EQ(terminalJson("{\"a\":\"\u202e\u009b\x7f\u2067\"}\n"),
            "{\"a\":\"\\u202e\\u009b\\u007f\\u2067\"}\n");
  EXPECT_EQ(terminalJson("{\"a\":\"İğ\\u001b\"}"), "{\"a\":\"İğ\\u001b\"}");
}

TEST(ForStreams, PipesKeepTheirSpecifiedForm) {
  // The tests' standard output is no terminal: each text keeps its piped form.
  if (isTerminal(1)) GTEST_SKIP() << "standard output is a terminal";
  EXPECT_EQ(forStdout("a\u202e\u009b"), "a\u202e\u009b");
  EXPECT_EQ(forStdout("a\u202e\u009b\x1b", visibleControls), "a\u202e\\u009b\\x1b");
}

}  // namespace
}  // namespace kavra
