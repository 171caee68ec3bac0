#pragma once
// Certificate pinning of the TLS peers: a chain is accepted only when one of
// its keys is a known SubjectPublicKeyInfo digest.
#include <boost/asio/ssl/verify_context.hpp>
#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <openssl/x509.h>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace sarvel::core::detail {

class ssl_support {
public:
  // SHA-256 of a certificate's DER SubjectPublicKeyInfo; empty when it cannot be computed.
  class X509_fingerprint {
  public:
    X509_fingerprint() = default;
    explicit X509_fingerprint(X509* certificate);
    explicit X509_fingerprint(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    bool empty() const { return bytes_.empty(); }
    bool operator<(const X509_fingerprint& other) const { return bytes_ < other.bytes_; }
    bool operator==(const X509_fingerprint& other) const { return bytes_ == other.bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
  };

  struct pin_check_result {
    bool accepted = false;
    // The key that was not pinned, when the check met one.
    boost::shared_ptr<X509_fingerprint> fingerprint;
  };

  // The pins, the leaf pin and the organization token of the build.
  ssl_support();
  // Explicit values, for a checker that does not use the build's pins.
  ssl_support(const std::vector<X509_fingerprint>& builtin, X509_fingerprint leaf_pin,
              std::string organization_token);

  static boost::shared_ptr<ssl_support> instance();

  // Adds the "pins-sha256" digests of a pin list; throws on bad base64.
  void add_pins(const boost::property_tree::ptree& tree);
  bool is_known_fingerprint(const X509_fingerprint& fingerprint) const;
  pin_check_result verify_certificate(bool preverified, boost::asio::ssl::verify_context& context) const;

  // Decodes the base64 pin values of a node's children.
  static std::set<X509_fingerprint> parse_fingerprints(const boost::property_tree::ptree& node);

private:
  void load_builtin_pins();
  void add_pin(const X509_fingerprint& fingerprint);
  bool organization_matches(X509* certificate) const;

  std::set<X509_fingerprint> builtin_pins_;
  std::set<X509_fingerprint> received_pins_;
  X509_fingerprint leaf_pin_;
  std::string organization_token_;
  mutable boost::mutex lock_;
};

std::string hex_with_colons(const std::uint8_t* bytes, std::size_t count);
std::string fingerprint_to_hex(const ssl_support::X509_fingerprint& fingerprint);
std::string describe_certificate(X509* certificate);
void log_certificate_check(std::ostream& log, boost::asio::ssl::verify_context& context);

}  // namespace sarvel::core::detail
