/*
 * Decides during a TLS handshake whether the peer's chain is tied to a known public key. A pin is
 * the SHA-256 digest of a DER SubjectPublicKeyInfo; built-in pins are loaded on construction, and
 * add_pins adds received ones later through parse_fingerprints and add_pin. verify_certificate is
 * called for one certificate at a time and picks its rule by depth: the issuer's key is looked up
 * at depth 1 and again at depth 0, where the leaf's organization or its own pin also counts. lock_
 * guards the pin sets, since a handshake may read them while another thread adds a list.
 */
#include "core/http/ssl_support.hpp"

#include "core/util/build_values.hpp"
#include "core/util/text.hpp"

#include <boost/archive/iterators/binary_from_base64.hpp>
#include <boost/archive/iterators/remove_whitespace.hpp>
#include <boost/archive/iterators/transform_width.hpp>
#include <boost/property_tree/ptree.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509_vfy.h>
#include <algorithm>
#include <cstring>

namespace sarvel::core::detail {

namespace {

constexpr std::size_t pin_size = 32;

// Reads two characters to a byte, so "0aFF" gives {0x0a, 0xff}. An odd length or a character that
// is not a hex digit empties the whole result, so load_builtin_pins recognises malformed text by
// its size alone.
std::vector<std::uint8_t> from_hex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2 != 0) return {};
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = nibble(text[i]);
    int low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return {};
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

// The first entry of a name field, read as the fixed 256-byte buffer allows.
std::string name_entry(X509_NAME* name, int nid) {
  char buffer[256] = {};
  if (!name || X509_NAME_get_text_by_NID(name, nid, buffer, sizeof buffer) < 0) return {};
  return std::string(buffer);
}

// The issuer of the certificate at the depth: its successor in the built
// chain. The context's current issuer lags behind during some checks (the
// validity times are checked before it moves on).
X509* issuer_of(X509_STORE_CTX* context, int depth) {
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context);
  if (chain && sk_X509_num(chain) > depth + 1) return sk_X509_value(chain, depth + 1);
  return X509_STORE_CTX_get0_current_issuer(context);
}

bool is_name_mismatch(int error) {
  return error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH ||
         error == X509_V_ERR_EMAIL_MISMATCH;
}

}  // namespace

// Hashes the public key structure and not the whole certificate, so a renewed certificate with the
// same key keeps its fingerprint. bytes_ ends up either empty or 32 bytes long: a null
// certificate, a failed encoding or a failed digest leaves it empty.
ssl_support::X509_fingerprint::X509_fingerprint(X509* certificate) {
  if (!certificate) return;
  X509_PUBKEY* key = X509_get_X509_PUBKEY(certificate);
  unsigned char* der = nullptr;
  int length = key ? i2d_X509_PUBKEY(key, &der) : -1;
  if (length <= 0) return;
  bytes_.resize(SHA256_DIGEST_LENGTH);
  if (!EVP_Digest(der, static_cast<std::size_t>(length), bytes_.data(), nullptr, EVP_sha256(), nullptr))
    bytes_.clear();
  OPENSSL_free(der);
}

ssl_support::ssl_support() : organization_token_(util::build_values::organization_token()) {
  load_builtin_pins();
}

ssl_support::ssl_support(const std::vector<X509_fingerprint>& builtin, X509_fingerprint leaf_pin,
                         std::string organization_token)
    : builtin_pins_(builtin.begin(), builtin.end()),
      leaf_pin_(std::move(leaf_pin)),
      organization_token_(std::move(organization_token)) {}

void ssl_support::load_builtin_pins() {
  for (const auto& hex : util::build_values::certificate_pins()) {
    auto bytes = from_hex(hex);
    if (bytes.size() == pin_size) builtin_pins_.insert(X509_fingerprint(std::move(bytes)));
  }
  auto leaf = from_hex(util::build_values::leaf_pin());
  if (leaf.size() == pin_size) leaf_pin_ = X509_fingerprint(std::move(leaf));
}

// The object is built by the first call, under the lock, so two threads cannot build two. Later
// callers share it, and with it the pins received so far.
boost::shared_ptr<ssl_support> ssl_support::instance() {
  static boost::mutex instance_lock;
  static boost::shared_ptr<ssl_support> object;
  boost::mutex::scoped_lock guard(instance_lock);
  if (!object) object = boost::shared_ptr<ssl_support>(new ssl_support());
  return object;
}

std::set<ssl_support::X509_fingerprint> ssl_support::parse_fingerprints(
    const boost::property_tree::ptree& node) {
  using namespace boost::archive::iterators;
  using decoder = transform_width<binary_from_base64<remove_whitespace<std::string::const_iterator>>, 8, 6>;
  std::set<X509_fingerprint> result;
  for (const auto& child : node) {
    std::string text = child.second.data();
    // Padding is decoded as the letter A, which is six zero bits, and the surplus bytes are cut
    // off afterwards. A 32-byte digest is 44 characters with one '=': 44 * 6 / 8 gives 33 bytes,
    // less 1 is 32.
    auto padding = static_cast<std::size_t>(std::count(text.begin(), text.end(), '='));
    std::replace(text.begin(), text.end(), '=', 'A');
    std::string decoded(decoder(text.cbegin()), decoder(text.cend()));
    // More '=' than decoded bytes would wrap around in the subtraction: "====" decodes to 3 bytes
    // with a padding of 4, and becomes empty instead. Short results stay in the set, and add_pin
    // drops them.
    decoded.resize(decoded.size() > padding ? decoded.size() - padding : 0);
    if (decoded.size() > pin_size) decoded.resize(pin_size);
    result.insert(X509_fingerprint(std::vector<std::uint8_t>(decoded.begin(), decoded.end())));
  }
  return result;
}

void ssl_support::add_pin(const X509_fingerprint& fingerprint) {
  // A digest of another length can never be a key pin; an empty one would
  // match every certificate whose digest failed.
  if (fingerprint.bytes().size() != pin_size) return;
  // The caller holds lock_. The sets are searched directly because is_known_fingerprint would lock
  // the same non-recursive mutex again and deadlock.
  if (builtin_pins_.count(fingerprint) || received_pins_.count(fingerprint)) return;
  received_pins_.insert(fingerprint);
}

void ssl_support::add_pins(const boost::property_tree::ptree& tree) {
  boost::mutex::scoped_lock guard(lock_);
  for (const auto& child : tree) {
    if (child.first == "blacklist") {
      parse_fingerprints(child.second);
    } else if (child.first == "pins-sha256") {
      for (const auto& pin : parse_fingerprints(child.second)) add_pin(pin);
    }
  }
}

bool ssl_support::is_known_fingerprint(const X509_fingerprint& fingerprint) const {
  boost::mutex::scoped_lock guard(lock_);
  return builtin_pins_.count(fingerprint) != 0 || received_pins_.count(fingerprint) != 0;
}

// Looks for the token as a whole word of the subject's organization: with the token "foo",
// "Foo-Bar, Inc" matches and "Foobar Inc" does not. The token has to be lower case already, since
// just the organization is lowered here.
bool ssl_support::organization_matches(X509* certificate) const {
  if (organization_token_.empty()) return false;
  std::string organization = name_entry(X509_get_subject_name(certificate), NID_organizationName);
  if (organization.empty()) return false;
  std::string lower = to_lower_utf8(organization);
  static const char separators[] = " ,-\"'";
  std::size_t start = 0;
  // The last word ends at lower.size(), which puts start one past it and ends the loop; compare
  // would throw std::out_of_range for such a start. Neighbouring separators give empty words,
  // which cannot equal the non-empty token.
  while (start <= lower.size()) {
    std::size_t end = lower.find_first_of(separators, start);
    if (end == std::string::npos) end = lower.size();
    if (lower.compare(start, end - start, organization_token_) == 0 && end - start == organization_token_.size())
      return true;
    start = end + 1;
  }
  return false;
}

ssl_support::pin_check_result ssl_support::verify_certificate(bool preverified,
                                                              boost::asio::ssl::verify_context& context) const {
  X509_STORE_CTX* store = context.native_handle();
  pin_check_result result;
  int depth = X509_STORE_CTX_get_error_depth(store);
  X509* certificate = X509_STORE_CTX_get_current_cert(store);

  // A certificate issued for another host is refused whatever its pins.
  if (!preverified && is_name_mismatch(X509_STORE_CTX_get_error(store))) return result;

  if (depth >= 2) {
    result.accepted = true;
    return result;
  }
  if (depth == 1) {
    if (certificate) {
      X509_fingerprint fingerprint(certificate);
      if (is_known_fingerprint(fingerprint)) {
        result.accepted = true;
        return result;
      }
      result.fingerprint = boost::make_shared<X509_fingerprint>(fingerprint);
    }
    // A chain that verified would still carry X509_V_OK here, so the error is set to make the
    // refusal show as an untrusted certificate.
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_UNTRUSTED);
    return result;
  }

  if (X509* issuer = issuer_of(store, depth)) {
    X509_fingerprint issuer_fingerprint(issuer);
    if (is_known_fingerprint(issuer_fingerprint)) {
      if (certificate && organization_matches(certificate)) {
        // The pinned issuer vouches for the key; the chain check decides.
        result.accepted = preverified;
        return result;
      }
      // The issuer's key is known but the leaf's organization does not match. No fingerprint is
      // returned, because there is no unknown key to report.
      X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_UNTRUSTED);
      return result;
    }
    result.fingerprint = boost::make_shared<X509_fingerprint>(issuer_fingerprint);
  }
  // A failed digest gives an empty fingerprint, which would equal an unset leaf pin without the
  // empty() test.
  if (certificate && !leaf_pin_.empty() && X509_fingerprint(certificate) == leaf_pin_) {
    result.accepted = true;
    return result;
  }
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_UNTRUSTED);
  return result;
}

std::string hex_with_colons(const std::uint8_t* bytes, std::size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) text += ':';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0f];
  }
  return text;
}

std::string fingerprint_to_hex(const ssl_support::X509_fingerprint& fingerprint) {
  return hex_with_colons(fingerprint.bytes().data(), fingerprint.bytes().size());
}

std::string describe_certificate(X509* certificate) {
  if (!certificate) return {};
  std::string text;
  if (const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate)) {
    text += "SNum: " + hex_with_colons(ASN1_STRING_get0_data(serial), ASN1_STRING_length(serial)) + ", ";
  }
  if (X509_NAME* subject = X509_get_subject_name(certificate)) {
    text += "Subj: " + name_entry(subject, NID_commonName) + ", ";
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // This digest covers the whole certificate, so its four bytes are not the start of the key
  // digest that fingerprint_to_hex prints.
  if (X509_digest(certificate, EVP_sha256(), digest, &length) && length >= 4) {
    text += "FPrint: " + hex_with_colons(digest, 4);
  }
  return text;
}

void log_certificate_check(std::ostream& log, boost::asio::ssl::verify_context& context) {
  X509_STORE_CTX* store = context.native_handle();
  log << "CERT Depth: " << X509_STORE_CTX_get_error_depth(store) << ", Err: " << X509_STORE_CTX_get_error(store);
  if (X509* certificate = X509_STORE_CTX_get_current_cert(store)) log << ", " << describe_certificate(certificate);
  log << std::endl;
}

}  // namespace sarvel::core::detail
