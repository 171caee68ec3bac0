#pragma once
// The check every test of a credentialed exchange makes of its logs: no
// token, password, client secret, captcha answer or cookie value, and no
// copied Authorization or Cookie header, reaches them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sarvel::test {

// Fails naming each secret found, as sent or percent-encoded (a form body or
// a query carries it that way), and each "Authorization:", "OAuth " or
// "Cookie:" text (any letter case). Empty secrets are skipped.
::testing::AssertionResult log_holds_no_secret(const std::string& log, const std::vector<std::string>& secrets);

}  // namespace sarvel::test
