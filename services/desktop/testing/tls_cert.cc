// A self-signed certificate for 127.0.0.1, made with OpenSSL.
#include "testing/tls_cert.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace kavra::testing {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("tls test certificate: ") + what);
}

void addExt(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  // No configuration database is needed, since the values are given as literal text. The
  // certificate is both issuer and subject in the context because it signs itself.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  // X509_add_ext stores a copy, so the extension made here is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

void writePem(const std::string& path, const std::function<int(FILE*)>& write) {
  FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, "open");
  int ok = write(f);
  // Closed before the result is checked, so a failed write does not leak the file.
  std::fclose(f);
  check(ok == 1, "write");
}

}  // namespace

TlsCert makeTlsCert(const std::string& dir) {
  // The unique_ptr owners free the key and certificate when a check throws.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  check(key != nullptr, "key");
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // The field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from an hour ago, which tolerates small clock differences, until 24 hours from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equal to subject marks the certificate as self-signed.
  X509_set_issuer_name(cert.get(), name);
  // CA:TRUE and keyCertSign let a client load this same file as its authority.
  addExt(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExt(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
  // Clients that check names look here: an IP address is matched against the IP entry, "localhost"
  // against the DNS one.
  addExt(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  // The signature covers the fields set above, so it must come last.
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

  TlsCert out{dir + "/cert.pem", dir + "/key.pem"};
  writePem(out.certPath, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
  writePem(out.keyPath, [&](FILE* f) {
    return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return out;
}

}  // namespace kavra::testing
