#pragma once
// Values fixed when the program is built (see cmake/SarvelBuildValues.cmake).
// Secrets among them are never written to a log.
#include <cstddef>
#include <string>
#include <vector>

namespace sarvel::util::build_values {

const std::string& webdav_host();
const std::string& api_host();
const std::string& oauth_host();
// The log store, which receives the zipped logs over HTTPS.
const std::string& log_store_host();
// The push service, whose WebSocket subscriptions announce changes.
const std::string& push_host();
// The click counter, which receives the telemetry counters as GET paths.
const std::string& click_host();
// The connectivity test's two plain-HTTP probes: the service portal and a public check.
const std::string& portal_host();
const std::string& connectivity_check_host();
// The update-status document the updater library reads (HTTPS).
const std::string& update_status_url();
const std::string& oauth_client_id();
const std::string& oauth_client_secret();
const std::string& analytics_api_key();
const std::string& analytics_test_api_key();
const std::string& analytics_app_id();
const std::string& analytics_test_app_id();
// Hosts of the analytics start-up endpoints, https://<host>/analytics/startup.
const std::string& analytics_startup_host();
const std::string& analytics_test_startup_host();
// The key that obfuscates the analytics store's URLs and reports: 32 upper-case hex digits.
const std::string& analytics_store_key();
// Built-in certificate pins: lower-case hex SHA-256 values.
const std::vector<std::string>& certificate_pins();
// A server key pin (lower-case hex SHA-256) accepted without a pinned issuer.
const std::string& leaf_pin();
const std::string& organization_token();
// The cipher key of the protected settings strings as a scrambled table of
// twice the key blob's length; only the import assembles the blob.
constexpr std::size_t protected_key_table_size = 72;
const unsigned char* protected_key_table();
// The entropy with which the "-settoken" value is protected for the user.
const std::string& settoken_entropy();

}  // namespace sarvel::util::build_values
