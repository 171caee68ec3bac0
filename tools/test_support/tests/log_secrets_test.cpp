/*
 * Feeds sample log texts to log_holds_no_secret and expects a refusal for a secret in raw or
 * percent-encoded form and for credential headers.
 */
#include "tools/test_support/log_secrets.hpp"

#include <gtest/gtest.h>

namespace sarvel::test {
namespace {

TEST(log_secrets_test, finds_secrets_as_sent_or_encoded_and_copied_headers) {
  struct secrets_case {
    const char* log;
    bool clean;
  };
  const std::vector<std::string> secrets{"tok-1", "pa ss", ""};
  // The last three rows hold neither tok-1 nor the password: the header or scheme name alone must
  // fail them.
  for (const auto& c : std::vector<secrets_case>{
           {"GET \"https://h/v1/disk\" 200\n", true},
           {"answer tok-1\n", false},
           {"form password=pa%20ss\n", false},
           {"header AUTHORIZATION: x\n", false},
           {"sent OAuth x\n", false},
           {"cookie: a=b\n", false},
       }) {
    EXPECT_EQ(c.clean, static_cast<bool>(log_holds_no_secret(c.log, secrets))) << c.log;
  }
}

}  // namespace
}  // namespace sarvel::test
