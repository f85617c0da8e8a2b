/*
 * Runs both escapes over tables of input and expected output, from plain Turkish text, which must
 * come back unchanged, to markup, control characters and broken UTF-8.
 */
#include "base/markup.h"

#include <gtest/gtest.h>

namespace kavra {
namespace {

// The literal with raw bytes is split because a hex escape takes in all the hex digits after it:
// "\x01b" in one piece would be a single escape and lose the letter b.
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
  // All cases share this line, so the input is printed to tell which one failed.
  for (const Case& c : cases) EXPECT_EQ(escapeMarkup(c.in), c.want) << c.in;
}

// Quotes stay as they are here, unlike in escapeMarkup.
TEST(NotificationBody, NoTextFromElsewhereBecomesMarkup) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"3 dosya Kavra'ya gönderildi.", "3 dosya Kavra'ya gönderildi."},
      {"Son 3 eşitleme başarısız oldu: <a href=\"https://x\">tıkla</a> <img src=x> & <b>",
       "Son 3 eşitleme başarısız oldu: &lt;a href=\"https://x\"&gt;tıkla&lt;/a&gt; &lt;img "
       "src=x&gt; &amp; &lt;b&gt;"},
      {"&amp; stays text", "&amp;amp; stays text"},
      {"iki\nsatır\tsekme", "iki\nsatır\tsekme"},
      {"\x1b[2J\r \u009b \u202eexe.pdf", "\\x1b[2J\\x0d \\u009b \\u202eexe.pdf"},
      {std::string_view("a\xff"
                        "b",
                        3),
       "a\uFFFDb"},
  };
  for (const Case& c : cases) EXPECT_EQ(notificationBody(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace kavra
