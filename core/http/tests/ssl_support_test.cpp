/*
 * Checks certificate pinning by running real OpenSSL chain verification with a callback that hands
 * each step to the checker under test. The fixture builds a root, an intermediate and a leaf, and
 * its verify method sets up a store and context, runs the check and returns the final error while
 * the callback records the steps. The callback finds the checker and the record through two
 * globals that are set just before verification. The remaining tests feed the checker pins as JSON
 * and check the text forms of digests and certificates.
 */
#include "core/http/ssl_support.hpp"

#include "core/http/tests/test_certificates.hpp"

#include <gtest/gtest.h>
#include <boost/property_tree/json_parser.hpp>
#include <openssl/evp.h>
#include <openssl/x509v3.h>
#include <sstream>

namespace sarvel::core::detail {
namespace {

using fingerprint = ssl_support::X509_fingerprint;

using test::cert_ptr;
using test::first_digest_bytes;
using test::key_ptr;
using test::make_certificate;

// One callback step. The fingerprint is empty when the checker reports none, and the log line is
// empty when the step was accepted.
struct recorded_call {
  int depth;
  bool accepted;
  std::string fingerprint_hex;
  std::string log_line;
};

// OpenSSL takes a plain function pointer, which cannot capture, so the callback gets its checker
// and record from here. They point into the running verify call and its fixture, so two
// verifications must not overlap.
const ssl_support* current_checker = nullptr;
std::vector<recorded_call>* current_calls = nullptr;

// OpenSSL passes 0 when its own check failed and 1 when it passed; the return value replaces that
// verdict. Returning 0 ends the verification, so a refusal is the last recorded call.
int verify_callback(int preverified, X509_STORE_CTX* store) {
  boost::asio::ssl::verify_context context(store);
  auto result = current_checker->verify_certificate(preverified != 0, context);
  std::ostringstream log;
  // Logged inside the callback, while the context still points at the certificate being checked.
  if (!result.accepted) log_certificate_check(log, context);
  current_calls->push_back({X509_STORE_CTX_get_error_depth(store), result.accepted,
                            result.fingerprint ? fingerprint_to_hex(*result.fingerprint) : std::string(),
                            log.str()});
  return result.accepted ? 1 : 0;
}

// A three-level chain root -> intermediate -> leaf, verified as a TLS client would.
class ssl_support_chain : public ::testing::Test {
protected:
  ssl_support_chain() {
    // Issuers come first: a certificate is signed with its issuer's key and copies the issuer's
    // name.
    make_certificate(root, root_key, "Test Root", "Quorin", 1, nullptr, nullptr, true);
    make_certificate(intermediate, intermediate_key, "Test Issuing CA", "Quorin", 2, root.cert, root_key.key, true);
    make_certificate(leaf, leaf_key, "cloud.quorin.example", "Quorin LLC", 3, intermediate.cert,
                     intermediate_key.key, false);
  }

  struct outcome {
    bool verified;
    int error;
  };

  // The leaf is verified against a fresh store, so nothing carries over between calls. Without
  // trust_root the store is empty, without send_chain the leaf comes alone, and a host adds
  // OpenSSL's name check.
  outcome verify(const ssl_support& checker, X509* leaf_cert, bool trust_root, const char* host = nullptr,
                 bool send_chain = true) {
    X509_STORE* store = X509_STORE_new();
    if (trust_root) X509_STORE_add_cert(store, root.cert);
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    if (send_chain) {
      sk_X509_push(untrusted, intermediate.cert);
      sk_X509_push(untrusted, root.cert);
    }
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, leaf_cert, untrusted);
    X509_STORE_CTX_set_verify_cb(context, verify_callback);
    if (host) X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(context), host, 0);
    // The record holds the latest verification alone, which matters to tests that loop over cases.
    calls.clear();
    current_checker = &checker;
    current_calls = &calls;
    // Braced initializers are evaluated left to right, so the error is read after the verification
    // has run.
    outcome result{X509_verify_cert(context) == 1, X509_STORE_CTX_get_error(context)};
    X509_STORE_CTX_free(context);
    // Frees the stack but not the certificates in it, which the fixture owns.
    sk_X509_free(untrusted);
    X509_STORE_free(store);
    return result;
  }

  key_ptr root_key, intermediate_key, leaf_key;
  cert_ptr root, intermediate, leaf;
  std::vector<recorded_call> calls;
};

TEST_F(ssl_support_chain, pinned_intermediate_accepts_even_with_untrusted_root) {
  ssl_support checker({fingerprint(intermediate.cert)}, {}, "quorin");
  // The root is not trusted here, so OpenSSL alone would fail this chain.
  auto result = verify(checker, leaf.cert, false);
  EXPECT_TRUE(result.verified);
  ASSERT_FALSE(calls.empty());
  // OpenSSL's own complaint about the unknown root at depth 2 is overruled.
  EXPECT_EQ(2, calls.front().depth);
  EXPECT_TRUE(calls.front().accepted);
}

TEST_F(ssl_support_chain, unpinned_intermediate_is_refused_with_its_fingerprint) {
  // The root is both pinned and trusted, yet the chain is refused at depth 1: the pin has to match
  // the leaf's direct issuer.
  ssl_support checker({fingerprint(root.cert)}, {}, "quorin");
  auto result = verify(checker, leaf.cert, true);
  EXPECT_FALSE(result.verified);
  EXPECT_EQ(X509_V_ERR_CERT_UNTRUSTED, result.error);
  ASSERT_FALSE(calls.empty());
  const auto& last = calls.back();
  EXPECT_EQ(1, last.depth);
  EXPECT_EQ(fingerprint_to_hex(fingerprint(intermediate.cert)), last.fingerprint_hex);
  EXPECT_EQ(0u, last.log_line.find("CERT Depth: 1, Err: 27, SNum: 02, Subj: Test Issuing CA, FPrint: "))
      << last.log_line;
}

// Letter case does not matter, and a hyphen, quote or space ends a word. "Acme-Quorin" therefore
// passes, while "Quorinx Ltd" and "MyQuorin" fail because a letter touches the token. A leaf
// without an organization is refused too.
TEST_F(ssl_support_chain, organization_token_must_be_a_whole_word) {
  struct test_case {
    const char* organization;
    bool accepted;
  } cases[] = {
      {"Quorin LLC", true},       {"QUORIN", true},          {"Acme-Quorin", true},
      {"\"Quorin\", Inc", true},  {"Quorinx Ltd", false},    {"MyQuorin", false},
      {"Other Company", false},   {nullptr, false},
  };
  ssl_support checker({fingerprint(intermediate.cert)}, {}, "quorin");
  for (const auto& c : cases) {
    cert_ptr candidate;
    make_certificate(candidate, leaf_key, "cloud.quorin.example", c.organization, 7, intermediate.cert,
                     intermediate_key.key, false);
    auto result = verify(checker, candidate.cert, true);
    EXPECT_EQ(c.accepted, result.verified) << (c.organization ? c.organization : "(none)");
    if (!c.accepted) {
      EXPECT_EQ(X509_V_ERR_CERT_UNTRUSTED, result.error);
    }
  }
}

TEST_F(ssl_support_chain, failed_chain_check_decides_for_a_pinned_issuer) {
  cert_ptr expired;
  // A lifetime of -1 day puts the end 86400 s in the past, so the leaf is already expired.
  make_certificate(expired, leaf_key, "cloud.quorin.example", "Quorin LLC", 8, intermediate.cert,
                   intermediate_key.key, false, -1);
  ssl_support checker({fingerprint(intermediate.cert)}, {}, "quorin");
  auto result = verify(checker, expired.cert, true);
  EXPECT_FALSE(result.verified);
  // OpenSSL's own error survives: a matching issuer pin does not turn an expired leaf into an
  // accepted one, nor is the error replaced by the untrusted code.
  EXPECT_EQ(X509_V_ERR_CERT_HAS_EXPIRED, result.error);
}

TEST_F(ssl_support_chain, leaf_pin_accepts_a_leaf_presented_without_its_chain) {
  cert_ptr expired;
  // Made with the same key as the fixture's leaf, so a pin taken from that leaf matches this
  // certificate too, although dates, serial and organization differ.
  make_certificate(expired, leaf_key, "cloud.quorin.example", "Other", 9, intermediate.cert, intermediate_key.key,
                   false, -1);
  key_ptr other_key;
  cert_ptr other;
  make_certificate(other, other_key, "x", "Quorin", 1, nullptr, nullptr, false);
  struct test_case {
    const char* name;
    bool pin_this_leaf;
    X509* presented;
    bool accepted;
  } cases[] = {
      {"pinned leaf alone", true, leaf.cert, true},
      // OpenSSL's own check fails (no issuer, expired): the pin decides.
      {"pinned expired leaf alone", true, expired.cert, true},
      {"unpinned leaf alone", false, expired.cert, false},
  };
  for (const auto& c : cases) {
    // The other certificate has a key of its own, so its pin matches neither presented leaf.
    fingerprint pin = c.pin_this_leaf ? fingerprint(leaf.cert) : fingerprint(other.cert);
    ssl_support checker({fingerprint(intermediate.cert)}, pin, "quorin");
    auto result = verify(checker, c.presented, false, nullptr, false);
    EXPECT_EQ(c.accepted, result.verified) << c.name;
    ASSERT_FALSE(calls.empty()) << c.name;
    // Nothing but the leaf was sent and the store is empty, so no step can go above depth 0.
    for (const auto& call : calls) EXPECT_EQ(0, call.depth) << c.name;
    if (c.accepted) continue;
    EXPECT_EQ(X509_V_ERR_CERT_UNTRUSTED, result.error) << c.name;
    // No issuer was met, so no fingerprint asks for a pin refresh.
    EXPECT_EQ("", calls.back().fingerprint_hex) << c.name;
    EXPECT_EQ("CERT Depth: 0, Err: 27, SNum: 09, Subj: cloud.quorin.example, FPrint: " +
                  first_digest_bytes(c.presented) + "\n",
              calls.back().log_line)
        << c.name;
  }
}

// Matching pins for both leaf and issuer do not excuse a wrong name; the same chain passes for the
// host that the leaf lists.
TEST_F(ssl_support_chain, certificate_for_another_host_is_refused) {
  ssl_support checker({fingerprint(intermediate.cert)}, fingerprint(leaf.cert), "quorin");
  EXPECT_TRUE(verify(checker, leaf.cert, true, "cloud.quorin.example").verified);
  auto result = verify(checker, leaf.cert, true, "evil.example");
  EXPECT_FALSE(result.verified);
  EXPECT_EQ(X509_V_ERR_HOSTNAME_MISMATCH, result.error);
}

// Encodes three bytes as four characters and pads the rest. A 32-byte digest makes ten full
// groups, or 40 characters, and its last two bytes add three characters and one equals sign, 44 in
// all.
std::string base64_of(const std::vector<std::uint8_t>& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes form one 24-bit number, which is cut into 6-bit pieces from the top with shifts
    // of 18, 12, 6 and 0.
    unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) text += alphabet[(v >> s) & 63];
  }
  if (bytes.size() - i == 2) {
    unsigned v = bytes[i] << 16 | bytes[i + 1] << 8;
    text += alphabet[(v >> 18) & 63];
    text += alphabet[(v >> 12) & 63];
    text += alphabet[(v >> 6) & 63];
    text += '=';
  } else if (bytes.size() - i == 1) {
    unsigned v = bytes[i] << 16;
    text += alphabet[(v >> 18) & 63];
    text += alphabet[(v >> 12) & 63];
    text += "==";
  }
  return text;
}

std::vector<std::uint8_t> pin_bytes(std::uint8_t seed, std::size_t size = 32) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

boost::property_tree::ptree json(const std::string& text) {
  std::istringstream in(text);
  boost::property_tree::ptree tree;
  boost::property_tree::read_json(in, tree);
  return tree;
}

TEST(ssl_support_pins, add_pins_decodes_and_filters_received_pins) {
  fingerprint builtin(pin_bytes(1));
  std::string a = base64_of(pin_bytes(50));
  std::string b = base64_of(pin_bytes(90));
  std::string c = base64_of(pin_bytes(130));
  // The doubled backslashes leave JSON escapes in the text, so the checker receives a real line
  // break inside the base64 and has to skip it.
  std::string split = a.substr(0, 20) + "\\r\\n" + a.substr(20);
  std::string short_pin = base64_of(pin_bytes(170, 20));

  ssl_support checker({builtin}, {}, "quorin");
  // The first two values decode to the same digest and the third repeats the built-in pin, so
  // duplicates must do no harm. The 20-byte value is dropped without failing the list.
  checker.add_pins(json("{\"blacklist\": [\"" + c + "\"], \"pins-sha256\": [\"" + split + "\", \"" + a +
                        "\", \"" + base64_of(pin_bytes(1)) + "\", \"" + short_pin + "\", \"\"]}"));
  EXPECT_TRUE(checker.is_known_fingerprint(fingerprint(pin_bytes(50))));
  EXPECT_TRUE(checker.is_known_fingerprint(builtin));
  EXPECT_FALSE(checker.is_known_fingerprint(fingerprint(pin_bytes(130)))) << "blacklist adds nothing";
  EXPECT_FALSE(checker.is_known_fingerprint(fingerprint(pin_bytes(170, 20)))) << "not a 32-byte digest";
  EXPECT_FALSE(checker.is_known_fingerprint(fingerprint())) << "an empty pin would match failed digests";

  // A bad value fails its key; keys before it stay applied, keys after it are not read.
  EXPECT_ANY_THROW(checker.add_pins(json("{\"pins-sha256\": [\"" + b + "\"], \"blacklist\": [\"*\"], "
                                         "\"pins-sha256\": [\"" + c + "\"]}")));
  EXPECT_TRUE(checker.is_known_fingerprint(fingerprint(pin_bytes(90))));
  EXPECT_FALSE(checker.is_known_fingerprint(fingerprint(pin_bytes(130))));
  // The valid value stands before the bad one in the same list and is still not added: a key's
  // values take effect together or not at all.
  EXPECT_ANY_THROW(checker.add_pins(json("{\"pins-sha256\": [\"" + c + "\", \"ab*c\"]}")));
  EXPECT_FALSE(checker.is_known_fingerprint(fingerprint(pin_bytes(130))));
}

TEST(ssl_support_text, hex_and_description) {
  const std::uint8_t bytes[] = {0x0a, 0xff, 0x00};
  EXPECT_EQ("0a:ff:00", hex_with_colons(bytes, 3));
  EXPECT_EQ("", hex_with_colons(bytes, 0));
  EXPECT_EQ("", fingerprint_to_hex(fingerprint()));
  EXPECT_EQ("", describe_certificate(nullptr));

  key_ptr key;
  cert_ptr cert;
  // With no common name the subject part of the description stays empty, but its label remains.
  make_certificate(cert, key, nullptr, "Quorin", 1, nullptr, nullptr, true);
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself, which is why it is released with
  // OPENSSL_free.
  int length = i2d_X509(cert.cert, &der);
  unsigned char digest[32];
  EVP_Digest(der, length, digest, nullptr, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  // The digest covers the whole encoded certificate, and the description shows its first 4 bytes.
  EXPECT_EQ("SNum: 01, Subj: , FPrint: " + hex_with_colons(digest, 4), describe_certificate(cert.cert));
}

}  // namespace
}  // namespace sarvel::core::detail
