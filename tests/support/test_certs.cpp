/*
 * Builds a small PKI with OpenSSL for TLS tests: fresh P-256 keys, a CA certificate, a server
 * certificate signed by it and a self-signed server certificate, written as PEM files into a given
 * directory. make_cert fills in the fields and extensions, add_ext resolves each extension against
 * the signer, and check turns any failed step into a runtime_error. make_test_pki frees the
 * certificates and keys once the files are written.
 */
#include "support/test_certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace murmo::testing {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `cn`, signed by `issuer_key` (itself when issuer is null).
X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool is_ca, long serial) {
  X509* cert = X509_new();
  // Version numbers are zero-based, so 2 means an X.509 v3 certificate, which the extensions need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour before now until two days (172800 s) after.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 2);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // With no issuer the certificate signs itself, so its issuer name is its own subject.
  X509* signer = issuer != nullptr ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  if (is_ca) {
    add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
  }
  // "hash" derives the identifier from the public key set above, so it must come after
  // X509_set_pubkey.
  add_ext(cert, signer, NID_subject_key_identifier, "hash");
  // A null issuer_key means the certificate's own key signs it.
  check(X509_sign(cert, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return cert;
}

void write_cert(const std::string& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, "open cert file");
  PEM_write_X509(f, cert);
  std::fclose(f);
}

void write_key(const std::string& path, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, "open key file");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

}  // namespace

TestPki make_test_pki(const std::string& dir) {
  // The brace order must match TestPki's field order.
  TestPki pki{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key", dir + "/self.pem", dir + "/self.key"};
  EVP_PKEY* ca_key = new_key();
  X509* ca = make_cert(ca_key, "Murmo Test CA", nullptr, nullptr, true, 1);
  EVP_PKEY* server_key = new_key();
  X509* server = make_cert(server_key, "127.0.0.1", ca, ca_key, false, 2);
  EVP_PKEY* self_key = new_key();
  // Serial 3 with no issuer: self-signed but CA:FALSE, so it cannot act as its own CA.
  X509* self = make_cert(self_key, "127.0.0.1", nullptr, nullptr, false, 3);
  write_cert(pki.ca_cert, ca);
  write_cert(pki.server_cert, server);
  write_key(pki.server_key, server_key);
  write_cert(pki.self_signed_cert, self);
  write_key(pki.self_signed_key, self_key);
  for (X509* c : {ca, server, self}) X509_free(c);
  for (EVP_PKEY* k : {ca_key, server_key, self_key}) EVP_PKEY_free(k);
  return pki;
}

}  // namespace murmo::testing
