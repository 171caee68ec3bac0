/*
 * Certificate helpers on top of OpenSSL: one computes the SHA-256 of a certificate's public key as
 * hex, the other adds a CA to the trust store of a TLS context. Both read a single PEM certificate
 * from memory and free what they allocate.
 */
#include "tools/cloud_emulator/cloud_emulator.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace sarvel::test::fixtures {

std::string spki_sha256_hex(const std::string& cert_pem) {
  BIO* bio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  if (!bio) return {};
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) return {};
  unsigned char* der = nullptr;
  // With a null pointer passed in, OpenSSL allocates the buffer itself, hence the OPENSSL_free
  // below. Only the public key structure is hashed, so a renewed certificate with the same key
  // gives the same value.
  const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  std::string hex;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (len > 0 && EVP_Digest(der, static_cast<std::size_t>(len), digest, &digest_len, EVP_sha256(), nullptr)) {
    static const char digits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < digest_len; ++i) {
      hex += digits[digest[i] >> 4];
      hex += digits[digest[i] & 15];
    }
  }
  OPENSSL_free(der);
  X509_free(cert);
  return hex;
}

void trust_authority(SSL_CTX* context, const std::string& ca_pem) {
  BIO* bio = BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size()));
  X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  // The store takes its own reference, so freeing ca afterwards releases only the local one.
  X509_STORE_add_cert(SSL_CTX_get_cert_store(context), ca);
  X509_free(ca);
  BIO_free(bio);
}

}  // namespace sarvel::test::fixtures
