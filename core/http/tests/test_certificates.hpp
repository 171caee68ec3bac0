#pragma once
// Keys and certificates made at run time, so that every test has chains that
// no other test has pinned in the process-wide pin set.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <string>

namespace sarvel::test {

struct key_ptr {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ~key_ptr() { EVP_PKEY_free(key); }
};

struct cert_ptr {
  X509* cert = X509_new();
  ~cert_ptr() { X509_free(cert); }
};

// A self-signed certificate when `issuer` is null. Leaves name 127.0.0.1 and
// cloud.quorin.example as their subject alternative names.
inline void make_certificate(cert_ptr& out, const key_ptr& key, const char* cn, const char* org, long serial,
                             X509* issuer, EVP_PKEY* issuer_key, bool ca, long not_after_days = 30) {
  X509* cert = out.cert;
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), not_after_days * 86400L);
  X509_set_pubkey(cert, key.key);
  X509_NAME* name = X509_get_subject_name(cert);
  if (cn) X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  if (org) X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(org), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_basic_constraints,
                                            ca ? "critical,CA:TRUE" : "CA:FALSE");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (!ca) {
    ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "DNS:cloud.quorin.example,IP:127.0.0.1");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, issuer_key ? issuer_key : key.key, EVP_sha256());
}

inline std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

inline std::string to_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

// "ab:cd:..." from "abcd...".
inline std::string with_colons(const std::string& hex) {
  std::string text;
  for (std::size_t i = 0; i < hex.size(); i += 2) text += (i ? ":" : "") + hex.substr(i, 2);
  return text;
}

// The first 4 bytes of the SHA-256 of the whole DER certificate, as the
// "FPrint" of a refused certificate's log line shows them.
inline std::string first_digest_bytes(X509* cert) {
  static const char digits[] = "0123456789abcdef";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(cert, EVP_sha256(), digest, &length);
  std::string hex;
  for (unsigned int i = 0; i < 4 && i < length; ++i) {
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 0x0f];
  }
  return with_colons(hex);
}

}  // namespace sarvel::test
