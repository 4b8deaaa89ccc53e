/*
 * Builds a new certificate chain in the process with OpenSSL and writes it out as PEM files.
 * write_certificate_chain makes a P-256 key for each authority. make_certificate signs each
 * authority with the previous authority's key (the first one with its own key), then signs a leaf
 * with the last authority's key. add_extension adds the v3 extensions, using a context that names
 * the issuer and the subject. Keys, certificates and files are held in unique_ptr with OpenSSL or
 * stdio deleters, so each early false return frees them.
 */
#include "tests/support/certificate_chain.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace mivo_test {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

// Returns an empty Key when generation fails, and every caller checks for that.
Key new_key() { return Key(EVP_EC_gen("P-256")); }

bool add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // No config database is used; the issuer and the subject are set in the context that the
  // extension conversion works from.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) return false;
  // -1 appends the extension. X509_add_ext stores a copy, so the local extension is freed in both
  // outcomes.
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A certificate named name for key, signed by issuer_key under issuer's name
// (itself when issuer is null): an authority, or a server for loopback.
Certificate make_certificate(const std::string& name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                             bool authority, long serial) {
  Certificate certificate(X509_new());
  if (!certificate) return nullptr;
  X509* c = certificate.get();
  // A version value of 2 means X.509 v3, which the extensions require.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  // Valid from one hour in the past, so a small clock difference does not make it not-yet-valid,
  // until 30 days ahead.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 30L * 24 * 3600);
  X509_set_pubkey(c, key);
  X509_NAME* subject = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(name.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : subject);
  // A self-signed certificate acts as its own issuer in the extension context.
  X509* signer = issuer ? issuer : c;
  const bool extended =
      authority ? add_extension(c, signer, NID_basic_constraints, "critical,CA:TRUE") &&
                      add_extension(c, signer, NID_key_usage, "critical,keyCertSign")
                : add_extension(c, signer, NID_basic_constraints, "CA:FALSE") &&
                      add_extension(c, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  // A failed extension or a failed signature returns null, and the caller then returns false.
  if (!extended || X509_sign(c, issuer_key, EVP_sha256()) <= 0) return nullptr;
  return certificate;
}

bool write_certificates(const std::string& path, const std::vector<X509*>& certificates) {
  std::unique_ptr<FILE, FileClose> file(std::fopen(path.c_str(), "w"));
  if (!file) return false;
  for (X509* c : certificates)
    if (PEM_write_X509(file.get(), c) != 1) return false;
  return true;
}

}  // namespace

bool write_certificate_chain(const std::string& dir, int length) {
  // A length below 1 yields no chain and returns false.
  if (length < 1) return false;
  // authorities[0] is the root; each next one is signed by the one before.
  std::vector<Key> keys;
  std::vector<Certificate> authorities;
  for (int i = 0; i < length; ++i) {
    keys.push_back(new_key());
    if (!keys.back()) return false;
    X509* issuer = i ? authorities.back().get() : nullptr;
    // Authority i is signed with key i - 1, and authority 0 with its own key. With length 3: chain
    // 0 is self-signed with serial 1, chain 1 is signed by 0 with serial 2, chain 2 is signed by 1
    // with serial 3, and the leaf is signed by chain 2 with serial 4.
    EVP_PKEY* issuer_key = i ? keys[static_cast<std::size_t>(i) - 1].get() : keys.back().get();
    authorities.push_back(
        make_certificate("chain " + std::to_string(i), keys.back().get(), issuer, issuer_key, true, i + 1));
    if (!authorities.back()) return false;
  }
  Key leaf_key = new_key();
  if (!leaf_key) return false;
  Certificate leaf =
      make_certificate("chain leaf", leaf_key.get(), authorities.back().get(), keys.back().get(), false, length + 1);
  if (!leaf) return false;

  std::vector<X509*> sent = {leaf.get()};
  // The leaf comes first, then the authorities from length - 1 down to 1, without the root. With
  // length 3 the file holds leaf, chain 2, chain 1.
  for (int i = length - 1; i >= 1; --i) sent.push_back(authorities[static_cast<std::size_t>(i)].get());
  if (!write_certificates(dir + "/chain-ca.pem", {authorities.front().get()}) ||
      !write_certificates(dir + "/chain.pem", sent))
    return false;
  std::unique_ptr<FILE, FileClose> key_file(std::fopen((dir + "/chain.key").c_str(), "w"));
  // The key is written without a cipher, so it is not encrypted.
  return key_file && PEM_write_PrivateKey(key_file.get(), leaf_key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

}  // namespace mivo_test
