/*
 * Pins down the exact text that formatting, quoting and operating-system errors produce, and how a
 * wrapped cause is found again through the chain. The expectations compare whole strings, so a
 * change of wording or escaping shows up here.
 */
#include "base/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace kavra {
namespace {

TEST(Errorf, FormatsTheVerbsMessagesUse) {
  struct Case {
    std::string got, want;
  };
  Error cause = newError("boom");
  const Case cases[] = {
      {goFormat("%s: %d dosya", {"Banka", 3}), "Banka: 3 dosya"},
      {goFormat("%q", {"a\"b\\c\n"}), "\"a\\\"b\\\\c\\n\""},
      {goFormat("%q", {""}), "\"\""},
      {goFormat("%q", {"şirket → ü"}), "\"şirket → ü\""},
      {goFormat("%q", {std::string("\xff")}), "\"\\xff\""},
      {goFormat("%q", {"\x01"}), "\"\\x01\""},
      {goFormat("%q", {"\u2028"}), "\"\\u2028\""},
      {goFormat("%x", {std::string("\x01\xab", 2)}), "01ab"},
      {goFormat("%v and %w", {cause, cause}), "boom and boom"},
      {goFormat("100%%", {}), "100%"},
      {goFormat("%v", {Error()}), "<nil>"},
      {goFormat("%d", {}), "%!d(MISSING)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Errorf, WrapsTheCauseSoItStaysRecognisable) {
  Error sentinel = newError("bağlantı geçersiz");
  Error wrapped = errorf("klasör okunamadı: %w", sentinel);
  Error twice = errorf("%s: %w", "x", wrapped);
  EXPECT_EQ(twice.text(), "x: klasör okunamadı: bağlantı geçersiz");
  EXPECT_TRUE(errorIs(twice, sentinel));
  // Same text but a separate node: identity decides, not spelling.
  EXPECT_FALSE(errorIs(twice, newError("bağlantı geçersiz")));
  // %v prints the error just as %w does but records no cause, so the chain ends at the new error.
  EXPECT_FALSE(errorIs(errorf("%v", sentinel), sentinel));
}

TEST(OsError, NamesOperationPathAndReasonAndKnowsNotExist) {
  Error e = osError("open", "/x/y", ENOENT);
  EXPECT_EQ(e.text(), "open /x/y: no such file or directory");
  EXPECT_TRUE(isNotExist(e));
  // The detail sits on the inner error, so this passes only if the search follows causes.
  EXPECT_TRUE(isNotExist(errorf("a: %w", e)));
  EXPECT_FALSE(isNotExist(osError("open", "/x", EACCES)));
}

}  // namespace
}  // namespace kavra
