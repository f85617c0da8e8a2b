// The one reading of a failed transfer: the passes' errors and `doctor`'s
// lines are both made here.
#include "sync/net/failure.h"

#include <curl/curl.h>

#include <string_view>

#include "sync/store/prefs.h"

namespace kavra {

namespace {

// True if rc equals one of the listed codes; an empty list gives false.
bool any(CURLcode rc, std::initializer_list<CURLcode> codes) {
  for (CURLcode c : codes) {
    if (rc == c) return true;
  }
  return false;
}

// These three codes also stand as case labels in classifyFailure's switch, where they end up on a
// direct connection. Keep the two lists in step: a code added only here would be ProxyInspects
// through a proxy but Other without one.
bool certificateCode(CURLcode rc) {
  return any(rc,
             {CURLE_PEER_FAILED_VERIFICATION, CURLE_SSL_CACERT_BADFILE, CURLE_SSL_ISSUER_ERROR});
}

// curl has no code of its own for a server that answers a TLS handshake in plain HTTP, so the TLS
// library's error text is searched. The match depends on that wording: any other text leaves the
// failure as SecureFailed.
bool plainHttpAnswer(CURLcode rc, std::string_view why) {
  return rc == CURLE_SSL_CONNECT_ERROR && (why.find("wrong version number") != std::string::npos ||
                                           why.find("packet length too long") != std::string::npos);
}

}  // namespace

// Joins the non-empty parts with ". " and adds no full stop at the end, so the parts must not
// carry one either. With sentence "A", empty advice and after "C", the result is "A. C".
std::string Failure::text() const {
  std::string out = sentence;
  if (!advice.empty()) out += ". " + advice;
  if (!after.empty()) out += ". " + after;
  return out;
}

// Decides from the raw outcome, not from classifyFailure's adjusted rc, which is why it tests
// timedOut itself. Without a configured proxy the answer is false, even for a 407.
bool proxyRefusal(const TransferOutcome& o, const NetRoute& way) {
  if (way.proxy.empty()) return false;
  const auto rc = static_cast<CURLcode>(o.curlCode);
  // A time-out is never a refusal: the proxy said nothing of the password.
  if (o.timedOut || rc == CURLE_OPERATION_TIMEDOUT) return false;
  // Either code is enough: 407 can come as the answer to the request itself or to the CONNECT that
  // opens a tunnel.
  if (o.responseCode == 407 || o.connectCode == 407) return true;
  // Some proxies close the connection on a wrong password rather than answer
  // 407 again: a failure after the proxy asked for credentials is its
  // refusal.
  return o.proxyAsked &&
         any(rc, {CURLE_RECV_ERROR, CURLE_SEND_ERROR, CURLE_GOT_NOTHING, CURLE_PROXY});
}

// The order of the checks decides the kind: the proxy cases come first and return, because the
// switch reads the same codes as faults of the server or the line. forPass chooses between a
// pass's error, which says what happens next, and a plain diagnosis, where after stays empty.
Failure classifyFailure(const TransferOutcome& o, const NetRoute& way, bool forPass) {
  const bool proxied = !way.proxy.empty();
  // One-shot wording is for passes only; with forPass false, notSent, again and viaProxy are all
  // empty and text() leaves them out.
  const bool oneShot = forPass && o.oneShot;
  auto rc = static_cast<CURLcode>(o.curlCode);
  // The flag outranks curl's code: a transfer marked timedOut that ended with CURLE_RECV_ERROR is
  // reported as TimedOut, not ConnectionDropped.
  if (o.timedOut) rc = CURLE_OPERATION_TIMEDOUT;
  // What becomes of the request: failures before it could have reached the
  // server, and those after which it may have.
  const std::string notSent = oneShot ? "İstek sunucuya ulaşmadı: aynı kodla yeniden deneyin" : "";
  // Used where the request may already have reached the server. A one-shot code could then be
  // spent, so the user is told to try it again and to fetch a new one only if it is called
  // invalid.
  const std::string again =
      !forPass  ? ""
      : oneShot ? "Aynı kodla yeniden deneyin; kod geçersiz denirse panelden yeni kod alın"
                : "Sonraki turda yeniden denenecek";
  // Through a proxy nothing is ever sent directly instead.
  const std::string viaProxy = !forPass  ? ""
                               : oneShot ? "İstek sunucuya ulaşmadı: aynı kodla yeniden deneyin"
                                         : "Sonraki turda yeniden denenecek";
  Failure f;
  // Must precede the checks below: a refusal can arrive as CURLE_PROXY or CURLE_RECV_ERROR, which
  // would otherwise become ProxyCannotReach or ConnectionDropped.
  if (proxyRefusal(o, way)) {
    f.kind = FailureKind::ProxyRefused;
    f.sentence = "vekil sunucu (proxy) " + way.label + " " +
                 (way.user.empty() ? "kullanıcı adı ve parola istiyor"
                                   : "kullanıcı adını ya da parolayı kabul etmedi") +
                 ": istek sunucuya ulaşmadı ve doğrudan bağlanılmadı";
    f.advice = "Bilgileri vermek için: kavra-desktop proxy set ADRES --user AD --password-stdin";
    // A one-shot pass gets nothing here, since the sentence already says the request did not reach
    // the server.
    f.after = forPass && !oneShot ? "Sonraki turda yeniden denenecek" : "";
    return f;
  }
  // Through a proxy the connection curl opens is to the proxy, so CURLE_COULDNT_CONNECT speaks of
  // the proxy. On a direct route the same code falls to the switch and becomes ServerRefused.
  if (proxied && any(rc, {CURLE_COULDNT_CONNECT, CURLE_COULDNT_RESOLVE_PROXY})) {
    f.kind = FailureKind::ProxyDown;
    f.sentence = "vekil sunucuya (proxy) bağlanılamadı: " + way.label;
    f.advice = "Doğrudan bağlanılmadı; vekil sunucu ayarını denetleyin: kavra-desktop proxy show";
    f.after = viaProxy;
    return f;
  }
  if (rc == CURLE_PROXY) {
    f.kind = FailureKind::ProxyCannotReach;
    // The label is named only when a proxy is configured in way; the code alone can also lead
    // here.
    f.sentence = proxied ? "vekil sunucu (proxy) " + way.label + " Kavra sunucusuna bağlanamadı"
                         : "vekil sunucu (proxy) Kavra sunucusuna bağlanamadı";
    f.advice = "Vekil sunucu ayarını ve internet bağlantınızı denetleyin";
    f.after = proxied ? viaProxy : (oneShot ? notSent : again);
    return f;
  }
  if (proxied && certificateCode(rc)) {
    f.kind = FailureKind::ProxyInspects;
    f.sentence =
        "sunucunun güvenlik sertifikası doğrulanamadı: bağlantı güvenli olmadığı için hiçbir şey "
        "gönderilmedi; arada bağlantıyı kendi sertifikasıyla açan bir vekil sunucu olabilir "
        "(vekil sunucu: " +
        way.label + ")";
    f.advice =
        "Vekil sunucunun yetkilisinin dosyasını güvenilir kılın: kavra-desktop proxy ca DOSYA; "
        "sorun sürerse Kavra yöneticinize bildirin";
    // notSent is empty for a repeating pass, so its message ends with the advice and promises no
    // retry; the same holds for the other cases that use it.
    f.after = notSent;
    return f;
  }
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
      f.kind = FailureKind::ServerRefused;
      f.sentence = "Kavra sunucusuna bağlanılamadı: sunucu bağlantıyı kabul etmiyor";
      f.advice = "Adresin doğru olduğunu ve sunucunun çalıştığını denetleyin";
      f.after = notSent;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      f.kind = FailureKind::NameNotFound;
      f.sentence =
          "Kavra sunucusunun adı bulunamadı: adres yanlış yazılmış ya da internet bağlantısı yok";
      f.advice = "Adresi ve bağlantınızı denetleyin";
      f.after = notSent;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      f.kind = FailureKind::TimedOut;
      f.sentence = "Kavra sunucusu zamanında yanıt vermedi: bağlantı yavaş ya da kesik";
      // The limit is mentioned only when one was set, as a low cap can itself explain a slow
      // upload.
      if (o.cap > 0) f.sentence += " (yükleme hızı sınırı " + formatRate(o.cap) + ")";
      f.advice = "";
      f.after = again;
      if (!forPass) f.advice = "Bağlantınızı denetleyin; sorun sürerse Kavra yöneticinize bildirin";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      f.kind = FailureKind::CertificateRejected;
      f.sentence =
          "sunucunun güvenlik sertifikası doğrulanamadı: bağlantı güvenli olmadığı için hiçbir "
          "şey gönderilmedi";
      f.advice = "Adresi denetleyin; sorun sürerse Kavra yöneticinize bildirin";
      f.after = notSent;
      break;
    case CURLE_SSL_CONNECT_ERROR:
      if (plainHttpAnswer(rc, o.why)) {
        f.kind = FailureKind::PlainHttp;
        f.sentence =
            "sunucu https ile değil, düz http ile yanıt veriyor: şifreli bağlantı kurulamadı ve "
            "hiçbir şey gönderilmedi";
        f.advice = "Adresin başındaki https:// bölümünü ve sunucunun ayarını denetleyin";
      } else {
        f.kind = FailureKind::SecureFailed;
        f.sentence = "sunucuyla güvenli bağlantı kurulamadı: hiçbir şey gönderilmedi";
        f.advice = "Adresi denetleyin; sorun sürerse Kavra yöneticinize bildirin";
      }
      f.after = notSent;
      break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      f.kind = FailureKind::ConnectionDropped;
      f.sentence = "Kavra sunucusuyla bağlantı yarıda koptu";
      // The connection was open when it broke, so the request may have arrived: again, not
      // notSent.
      f.after = again;
      if (!forPass) f.advice = "Bağlantınızı denetleyin; sorun sürerse Kavra yöneticinize bildirin";
      break;
    default:
      f.kind = FailureKind::Other;
      f.sentence = "Kavra sunucusuyla konuşulamadı";
      // An unlisted code does not tell whether the request was sent, so the more careful wording
      // is used.
      f.after = again;
      if (!forPass) f.advice = "Bağlantınızı denetleyin; sorun sürerse Kavra yöneticinize bildirin";
      break;
  }
  // Any other failure on the way through a proxy names it.
  if (proxied) f.sentence += " (vekil sunucu " + way.label + " üzerinden)";
  return f;
}

}  // namespace kavra
