// What a failed exchange with a Kavra server means to the user: one kind,
// one Turkish sentence and one piece of advice, decided here for the passes
// and for `doctor` alike.
#pragma once

#include <cstdint>
#include <string>

#include "sync/net/http.h"

namespace kavra {

enum class FailureKind {
  ProxyDown,            // the proxy itself could not be reached
  ProxyRefused,         // the proxy refused the credentials or wants some (407)
  ProxyCannotReach,     // the proxy could not reach the server
  ProxyInspects,        // a certificate not trusted, met through a proxy
  ServerRefused,        // the server does not accept connections
  NameNotFound,         // the server's (or the proxy's) name did not resolve
  TimedOut,             // no answer within the time limit
  CertificateRejected,  // the server's certificate is not trusted
  PlainHttp,            // an https address answered in plain http
  SecureFailed,         // the secure connection could not be set up
  ConnectionDropped,    // the connection broke off midway
  Other,
};

// How one transfer ended, as the transport saw it.
struct TransferOutcome {
  int curlCode = 0;         // libcurl's result (CURLcode)
  std::string why;          // libcurl's words, already free of secrets
  long responseCode = 0;    // the final status (a plain-http proxy's 407)
  long connectCode = 0;     // the proxy's answer to CONNECT, 0 without one
  bool proxyAsked = false;  // the proxy asked for credentials
  bool timedOut = false;    // the caller's own time limit cut the transfer
  int64_t cap = 0;          // the upload cap that held the body back; 0: none
  bool oneShot = false;     // no later pass sends the request again
};

struct Failure {
  FailureKind kind = FailureKind::Other;
  std::string sentence;  // what happened
  std::string advice;    // what to do
  std::string after;     // what becomes of the request; empty for a look that sends nothing
  // "sentence. advice. after", without a final full stop.
  std::string text() const;
};

// The failure of a transfer on `way`; `forPass`: the request belongs to a
// pass or a pairing (its fate is said in `after`), not to a look like
// `doctor`'s. A transfer that ended well is classified too: its meaning is
// only a refusal by the proxy, see proxyRefusal.
Failure classifyFailure(const TransferOutcome& o, const NetRoute& way, bool forPass = true);

// Whether the outcome is the proxy refusing the credentials (or asking for
// some): never true without a proxy, never for a time-out.
bool proxyRefusal(const TransferOutcome& o, const NetRoute& way);

}  // namespace kavra
