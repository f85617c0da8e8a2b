// A look at a Kavra server from this computer, step by step: the name, the
// connection, the certificate, the clock and whether it answers like Kavra.
// It sends no token and no manifest.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/timeutil.h"
#include "sync/net/failure.h"
#include "sync/net/http.h"

namespace kavra {

struct ProbeOptions {
  std::chrono::milliseconds timeout{15'000};
  std::string caFile;  // trusted certificates in place of the system's (tests)
  // The proxy the requests take (sync/net/proxy.h) and its credentials;
  // absent: the environment's, never for loopback.
  std::optional<NetRoute> route;
};

struct ServerProbe {
  std::string host;                    // as the address names it
  std::vector<std::string> addresses;  // what the name resolved to; empty when it did not
  std::string resolveError;            // the resolver's words when it failed

  // The exchange: a request that no Kavra server accepts without a token.
  bool answered = false;       // an HTTP reply arrived
  std::string transportError;  // the transport's own words (or ours), when it did not
  // What the failure means and what to do, as the passes say it
  // (sync/net/failure.h); absent when a reply arrived or no transfer began.
  std::optional<Failure> failure;
  // How the transfer ended: libcurl's result and the proxy's CONNECT answer.
  int curlCode = 0;
  long connectCode = 0;

  // The certificate the server showed (https only; also when it was not
  // trusted, read from a second connection that sends nothing).
  bool https = false;
  std::string issuer;
  std::string subject;
  std::optional<Time> certExpires;

  int status = 0;
  bool kavraLike = false;          // 401 with a JSON object, as the desktop API answers
  std::optional<Time> serverDate;  // the reply's Date header
};

// `server` is a normalised server address ("https://host[:port]").
ServerProbe probeServer(const std::string& server, const ProbeOptions& opts = {});

}  // namespace kavra
