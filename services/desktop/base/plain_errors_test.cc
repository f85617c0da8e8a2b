#include "base/plain_errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "testing/error_matchers.h"

namespace kavra {
namespace {

TEST(PlainOsError, SaysWhatHappenedAndWhatToDoAndKeepsTheCause) {
  struct Case {
    int code;
    std::string lead;
  };
  const Case cases[] = {
      {ENOENT, "klasör yerinde yok: taşınmış, adı değişmiş ya da silinmiş olabilir."},
      {EACCES, "klasör için izin yok: bu kullanıcı onu okuyamıyor ya da yazamıyor."},
      {ENOSPC, "disk dolu: klasör yazılamadı. Diskte yer açın"},
      {EROFS, "klasör salt okunur bir diskte: yazılamadı."},
  };
  for (const Case& c : cases) {
    Error cause = osError("open", "/x/y", c.code);
    Error plain = plainOsError(cause, "klasör");
    EXPECT_EQ(plain.text().rfind(c.lead, 0), 0u) << plain.text();
    EXPECT_THAT(plain.text(), ::testing::EndsWith("(ayrıntı: " + cause.text() + ")"));
    EXPECT_TRUE(errorIs(plain, cause));
    ASSERT_NE(errorAs<OsError>(plain), nullptr);
    EXPECT_EQ(errorAs<OsError>(plain)->code, c.code);
  }
  // Nothing to add: the error as it was.
  Error other = osError("read", "/x", EISDIR);
  EXPECT_TRUE(plainOsError(other, "klasör").sameAs(other));
  EXPECT_OK(plainOsError(Error(), "klasör"));
  Error plainText = newError("başka bir şey");
  EXPECT_TRUE(plainOsError(plainText, "klasör").sameAs(plainText));
}

// The card and the notifications show our sentence only; the detail and
// whatever a library or the system said stay in the log and the details.
TEST(PlainSentence, KeepsOurTurkishSentenceAndDropsForeignDetail) {
  const std::string general =
      "eşitleme tamamlanamadı; ayrıntı için: kavra-desktop status --details";
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      // a transport failure: the sentence before its detail
      {"Kavra sunucusuna bağlanılamadı: sunucu bağlantıyı kabul etmiyor. Sonraki turda yeniden "
       "denenecek (ayrıntı: PUT \"http://127.0.0.1:9/api/desktop/files?offset=0&path=a%2Fb\": "
       "Couldn't connect to server)",
       "Kavra sunucusuna bağlanılamadı: sunucu bağlantıyı kabul etmiyor. Sonraki turda yeniden "
       "denenecek"},
      // an address named inside our sentence is part of it; an address
      // alone is someone else's words
      {"vekil sunucuya (proxy) bağlanılamadı: http://127.0.0.1:3128 (ayar). Doğrudan "
       "bağlanılmadı; vekil sunucu ayarını denetleyin: kavra-desktop proxy show. Sonraki turda "
       "yeniden denenecek (ayrıntı: Post \"http://127.0.0.1:9/x\": Couldn't connect to server)",
       "vekil sunucuya (proxy) bağlanılamadı: http://127.0.0.1:3128 (ayar). Doğrudan "
       "bağlanılmadı; vekil sunucu ayarını denetleyin: kavra-desktop proxy show. Sonraki turda "
       "yeniden denenecek"},
      {"sunucuya ulaşılamadı: http://127.0.0.1:9/api/desktop/sync", "sunucuya ulaşılamadı"},
      // a system error under our words
      {"klasör okunamadı: " + osError("open", "/home/a/defter", EIO).text(), "klasör okunamadı"},
      {"klasör okunamadı: " + plainOsError(osError("open", "/x", ENOENT), "klasör").text(),
       "klasör okunamadı: klasör yerinde yok: taşınmış, adı değişmiş ya da silinmiş olabilir. "
       "Yerine geri koyun ya da klasörü yeniden bağlayın"},
      // the decoder's English after our lead
      {"Kavra'nın cevabı okunamadı: INCORRECT_TYPE: The JSON element does not have the "
       "requested type.",
       "Kavra'nın cevabı okunamadı"},
      // nothing of ours at all
      {"GET \"http://127.0.0.1:9/x\": cannot start a transfer", general},
      {"no reply", general},
      // ours through and through, a file name in front included
      {"Kavra 500 döndü", "Kavra 500 döndü"},
      {"bağlantı geçersiz ya da panelden kaldırılmış",
       "bağlantı geçersiz ya da panelden kaldırılmış"},
      {"mizan.csv: dosya gönderilirken değişti; sonraki turda yeniden gönderilecek",
       "mizan.csv: dosya gönderilirken değişti; sonraki turda yeniden gönderilecek"},
  };
  for (const Case& c : cases) EXPECT_EQ(plainSentence(c.text), c.shown) << c.text;
}

TEST(JsonFaultLine, NamesTheLineWhereReadingStops) {
  struct Case {
    std::string text;
    int line;
  };
  const Case cases[] = {
      {"{}", 0},
      {"{\n  \"a\": [1, 2, {\"b\": null}],\n  \"c\": \"x\\\"y\"\n}", 0},
      {"", 1},
      {"{\n  \"a\": 1,\n}", 3},
      {"{\n  \"a\": 1\n  \"b\": 2\n}", 3},
      {"{\n  \"a\": tru\n}", 2},
      {"{\n  \"a\": \"open", 2},
      {"{\n  \"a\": 1\n}\nfazlası", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonFaultLine(c.text), c.line) << c.text;
}

}  // namespace
}  // namespace kavra
