#include "base/markup.h"

#include <gtest/gtest.h>

namespace kavra {
namespace {

TEST(EscapeMarkup, WritesMarkupAndFoldableSpaceAsReferences) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"/Applications/Kavra.app", "/Applications/Kavra.app"},
      {R"(<a href="x">'&'</a>)", "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;"},
      {"a\tb\nc\rd", "a&#x9;b&#xA;c&#xD;d"},
      {"Müşteri/Bütçe", "Müşteri/Bütçe"},
      // A control character XML cannot hold, a stray byte, a cut-off sequence.
      {std::string_view("a\x01"
                        "b\xff"
                        "c\xc3",
                        6),
       "a\uFFFDb\uFFFDc\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeMarkup(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace kavra
