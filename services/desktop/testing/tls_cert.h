// A self-signed certificate for 127.0.0.1, for tests that need TLS.
#pragma once

#include <string>

namespace kavra::testing {

struct TlsCert {
  std::string certPath;  // PEM; also usable as the trusted authority
  std::string keyPath;   // PEM, unencrypted
};

// Writes a fresh key and certificate (IP 127.0.0.1 and DNS localhost) into
// `dir`. Throws std::runtime_error when OpenSSL fails.
TlsCert makeTlsCert(const std::string& dir);

}  // namespace kavra::testing
