#include "sync/net/failure.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/plain_errors.h"

namespace kavra {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

NetRoute viaProxy(bool withUser) {
  NetRoute r;
  r.proxy = "http://ayse:S3cretPw@127.0.0.1:3128";
  r.label = "http://127.0.0.1:3128 (ayar)";
  if (withUser) {
    r.user = "ayse";
    r.password = "S3cretPw";
  }
  return r;
}

// Each outcome a transfer can end in, read once: its kind, the words its
// sentence and advice must carry, and the same reading whether the pass or
// doctor asks.
TEST(ClassifyFailure, EachOutcomeHasOneKindSentenceAndAdvice) {
  const NetRoute direct;
  const NetRoute proxy = viaProxy(true);
  const NetRoute proxyNoUser = viaProxy(false);
  struct Case {
    const char* name;
    TransferOutcome o;
    const NetRoute& way;
    FailureKind kind;
    std::string sentence;  // a part of the sentence
    std::string advice;    // a part of the advice
  };
  auto out = [](CURLcode rc, std::string why = "", long connect = 0, long response = 0,
                bool asked = false) {
    TransferOutcome o;
    o.curlCode = static_cast<int>(rc);
    o.why = std::move(why);
    o.connectCode = connect;
    o.responseCode = response;
    o.proxyAsked = asked;
    return o;
  };
  const Case cases[] = {
      {"proxy down", out(CURLE_COULDNT_CONNECT), proxy, FailureKind::ProxyDown,
       "vekil sunucuya (proxy) bağlanılamadı: http://127.0.0.1:3128 (ayar)",
       "kavra-desktop proxy show"},
      {"proxy name unknown", out(CURLE_COULDNT_RESOLVE_PROXY), proxy, FailureKind::ProxyDown,
       "vekil sunucuya (proxy) bağlanılamadı", "kavra-desktop proxy show"},
      {"CONNECT answered 407",
       out(CURLE_COULDNT_CONNECT, "CONNECT tunnel failed, response 407", 407), proxy,
       FailureKind::ProxyRefused, "kullanıcı adını ya da parolayı kabul etmedi",
       "kavra-desktop proxy set ADRES --user AD --password-stdin"},
      {"plain request answered 407", out(CURLE_OK, "", 0, 407), proxyNoUser,
       FailureKind::ProxyRefused, "kullanıcı adı ve parola istiyor", "--password-stdin"},
      {"closed after asking", out(CURLE_RECV_ERROR, "", 0, 0, true), proxy,
       FailureKind::ProxyRefused, "kabul etmedi", "proxy set"},
      {"proxy cannot reach the server", out(CURLE_PROXY), proxy, FailureKind::ProxyCannotReach,
       "vekil sunucu (proxy) http://127.0.0.1:3128 (ayar) Kavra sunucusuna bağlanamadı",
       "Vekil sunucu ayarını"},
      {"certificate through a proxy", out(CURLE_PEER_FAILED_VERIFICATION), proxy,
       FailureKind::ProxyInspects, "vekil sunucu: http://127.0.0.1:3128 (ayar)",
       "kavra-desktop proxy ca DOSYA"},
      {"certificate direct", out(CURLE_PEER_FAILED_VERIFICATION), direct,
       FailureKind::CertificateRejected, "sertifikası doğrulanamadı", "Adresi denetleyin"},
      {"server refuses", out(CURLE_COULDNT_CONNECT), direct, FailureKind::ServerRefused,
       "sunucu bağlantıyı kabul etmiyor", "sunucunun çalıştığını denetleyin"},
      {"name unknown", out(CURLE_COULDNT_RESOLVE_HOST), direct, FailureKind::NameNotFound,
       "adı bulunamadı", "Adresi ve bağlantınızı"},
      {"plain http on https", out(CURLE_SSL_CONNECT_ERROR, "wrong version number"), direct,
       FailureKind::PlainHttp, "düz http ile yanıt veriyor", "https://"},
      {"other TLS fault", out(CURLE_SSL_CONNECT_ERROR, "handshake failure"), direct,
       FailureKind::SecureFailed, "güvenli bağlantı kurulamadı", "Adresi denetleyin"},
      // A proxy that asked and then fell silent has not refused anything.
      {"time-out after a 407", out(CURLE_OPERATION_TIMEDOUT, "", 407, 0, true), proxy,
       FailureKind::TimedOut, "kesik (vekil sunucu http://127.0.0.1:3128 (ayar) üzerinden)", ""},
      {"dropped", out(CURLE_RECV_ERROR), direct, FailureKind::ConnectionDropped, "yarıda koptu",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Failure pass = classifyFailure(c.o, c.way);
    const Failure look = classifyFailure(c.o, c.way, false);
    EXPECT_EQ(pass.kind, c.kind);
    EXPECT_EQ(look.kind, c.kind);
    EXPECT_THAT(pass.sentence, HasSubstr(c.sentence));
    EXPECT_THAT(pass.advice, HasSubstr(c.advice));
    // doctor says what the pass says; only the pass tells what becomes of
    // its request.
    EXPECT_EQ(look.sentence, pass.sentence);
    if (!pass.advice.empty()) {
      EXPECT_EQ(look.advice, pass.advice);
    }
    EXPECT_EQ(look.after, "");
    for (const Failure& f : {pass, look}) {
      EXPECT_THAT(f.text(), Not(HasSubstr("S3cretPw")));
      EXPECT_THAT(f.text(), Not(HasSubstr("ayse")));
    }
    // The card keeps the whole of it.
    const std::string err =
        pass.text() + " (ayrıntı: Post \"http://127.0.0.1:9/x\": " + c.o.why + ")";
    EXPECT_EQ(plainSentence(err), pass.text());
  }
}

// What becomes of the request: a later pass, or the user with the same code.
TEST(ClassifyFailure, TheRequestsFateFollowsTheAdvice) {
  TransferOutcome down;
  down.curlCode = CURLE_COULDNT_CONNECT;
  EXPECT_EQ(classifyFailure(down, viaProxy(true)).text(),
            "vekil sunucuya (proxy) bağlanılamadı: http://127.0.0.1:3128 (ayar). Doğrudan "
            "bağlanılmadı; vekil sunucu ayarını denetleyin: kavra-desktop proxy show. Sonraki "
            "turda yeniden denenecek");
  down.oneShot = true;
  EXPECT_THAT(classifyFailure(down, viaProxy(true)).after, HasSubstr("aynı kodla yeniden deneyin"));
  TransferOutcome slow;
  slow.curlCode = CURLE_OPERATION_TIMEDOUT;
  slow.cap = 20'000;
  EXPECT_EQ(classifyFailure(slow, NetRoute()).text(),
            "Kavra sunucusu zamanında yanıt vermedi: bağlantı yavaş ya da kesik (yükleme hızı "
            "sınırı 20 KB/sn). Sonraki turda yeniden denenecek");
}

}  // namespace
}  // namespace kavra
